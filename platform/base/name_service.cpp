#include "platform/base/name_service.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/base/file.h"
#include "platform/base/text.h"

namespace vosk {
namespace {

Account Convert(const passwd& entry) { return {entry.pw_name, entry.pw_uid, entry.pw_gid}; }
Account Convert(const group& entry) { return {entry.gr_name, entry.gr_gid}; }
long Convert(const spwd& entry) { return entry.sp_expire; }

// Calls one of the get*_r functions with a buffer that grows until the entry fits.
template <class Key, class Entry>
auto Lookup(int (*get)(Key, Entry*, char*, size_t, Entry**), Key key)
    -> std::optional<decltype(Convert(Entry()))> {
  Entry entry{};
  Entry* found = nullptr;
  std::vector<char> buffer(1024);
  while (get(key, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return Convert(entry);
}

}  // namespace

std::optional<Account> FindUser(const std::string& name) {
  return Lookup(getpwnam_r, name.c_str());
}
std::optional<Account> FindUser(uid_t uid) { return Lookup(getpwuid_r, uid); }
std::optional<Account> FindGroup(const std::string& name) {
  return Lookup(getgrnam_r, name.c_str());
}
std::optional<Account> FindGroup(gid_t gid) { return Lookup(getgrgid_r, gid); }

namespace {

// Every entry of one of the name service's lists, or nothing when a source fails. The C library
// keeps one position in each list for the whole process.
template <class Entry, class Item>
std::optional<std::vector<Item>> ListAll(void (*open)(), Entry* (*next)(), void (*close)(),
                                         Item (*convert)(const Entry&)) {
  static std::mutex position;
  const std::lock_guard lock(position);
  std::vector<Item> items;
  open();
  for (errno = 0; const Entry* entry = next(); errno = 0) items.push_back(convert(*entry));
  const bool complete = errno == 0 || errno == ENOENT;
  close();
  if (!complete) return std::nullopt;
  return items;
}

struct Members {
  gid_t gid;
  std::vector<std::string> names;
};

Members MembersOf(const group& entry) {
  Members members = {entry.gr_gid, {}};
  for (char** name = entry.gr_mem; name != nullptr && *name != nullptr; ++name) {
    members.names.emplace_back(*name);
  }
  return members;
}

}  // namespace

std::optional<std::vector<Account>> ListUsers() {
  return ListAll<passwd, Account>(setpwent, getpwent, endpwent, Convert);
}

std::vector<gid_t> GroupsOf(const Account& user) {
  int count = 16;
  std::vector<gid_t> groups(count);
  while (getgrouplist(user.name.c_str(), user.primary_group, groups.data(), &count) < 0) {
    groups.resize(count);
  }
  groups.resize(count);
  return groups;
}

// The sources that list every group they answer searches for: the group file, and the service
// manager's own records.
constexpr std::string_view kListingSources[] = {"files", "systemd"};

bool ListsEveryGroup(std::string_view configuration) {
  for (const std::string_view line : SplitLines(configuration)) {
    std::vector<std::string_view> words = SplitWords(line.substr(0, line.find('#')));
    if (words.empty() || words[0] != "group:") continue;
    words.erase(words.begin());
    // An action such as [NOTFOUND=return] sends no search anywhere else.
    std::erase_if(words, [](std::string_view word) { return word.starts_with('['); });
    return !words.empty() && std::all_of(words.begin(), words.end(), [](std::string_view word) {
      return std::find(std::begin(kListingSources), std::end(kListingSources), word) !=
             std::end(kListingSources);
    });
  }
  return false;
}

UserDirectory::UserDirectory(size_t wanted) {
  if (wanted < kUsersWorthAListing) return;
  const std::optional<std::vector<Account>> users = ListUsers();
  if (!users) return;
  for (const Account& user : *users) users_.emplace(user.name, user);
  if (!ListsEveryGroup(ReadFile(kNameServiceConfiguration).value_or(""))) return;
  const std::optional<std::vector<Members>> groups =
      ListAll<group, Members>(setgrent, getgrent, endgrent, MembersOf);
  if (!groups) return;
  members_.emplace();
  for (const auto& [gid, names] : *groups) {
    for (const std::string& name : names) (*members_)[name].push_back(gid);
  }
}

std::optional<Account> UserDirectory::FindUser(const std::string& name) const {
  const auto found = users_.find(name);
  if (found == users_.end()) return vosk::FindUser(name);
  return found->second;
}

// As the C library lists them: the primary group, then each other group once.
std::vector<gid_t> UserDirectory::GroupsOf(const Account& user) const {
  const auto listed = users_.find(user.name);
  if (!members_ || listed == users_.end() || listed->second.id != user.id ||
      listed->second.primary_group != user.primary_group) {
    return vosk::GroupsOf(user);
  }
  std::vector<gid_t> groups = {user.primary_group};
  const auto member = members_->find(user.name);
  if (member == members_->end()) return groups;
  for (const gid_t gid : member->second) {
    if (std::find(groups.begin(), groups.end(), gid) == groups.end()) groups.push_back(gid);
  }
  return groups;
}

std::optional<long> ExpiryDayOf(const std::string& user) {
  const std::optional<long> day = Lookup(getspnam_r, user.c_str());
  return day && *day >= 0 ? day : std::nullopt;
}

}  // namespace vosk
