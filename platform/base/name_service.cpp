#include "platform/base/name_service.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <mutex>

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

std::optional<std::vector<Account>> ListUsers() {
  // The C library keeps one position in the list for the whole process.
  static std::mutex position;
  const std::lock_guard lock(position);
  std::vector<Account> users;
  setpwent();
  for (errno = 0; const passwd* entry = getpwent(); errno = 0) users.push_back(Convert(*entry));
  const bool complete = errno == 0 || errno == ENOENT;
  endpwent();
  if (!complete) return std::nullopt;
  return users;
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

std::optional<long> ExpiryDayOf(const std::string& user) {
  const std::optional<long> day = Lookup(getspnam_r, user.c_str());
  return day && *day >= 0 ? day : std::nullopt;
}

}  // namespace vosk
