#include "platform/sdk/user.h"

#include <ctime>

#include "platform/base/line_file.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"

namespace {

constexpr char kPasswordFile[] = "/etc/passwd";
constexpr long kSecondsPerDay = 86400;
constexpr uid_t kFirstPerson = 1000;
constexpr uid_t kNobody = 65534;

int Deliver(const std::optional<vosk::Account>& account, VOSKUSER** user) {
  if (!account) return -1;
  *user = new VOSKUSER{account->name, account->id, account->primary_group};
  return 0;
}

// user@domain as domain\user, when only that form is known to `find`.
template <class Find>
std::optional<std::string> ConvertedLogin(const std::string& login, const Find& find) {
  const size_t at = login.rfind('@');
  if (at == std::string::npos || find(login)) return std::nullopt;
  std::string converted = login.substr(at + 1) + "\\" + login.substr(0, at);
  if (!find(converted)) return std::nullopt;
  return converted;
}

}  // namespace

int VOSKUserGetByUID(uid_t uid, VOSKUSER** user) { return Deliver(vosk::FindUser(uid), user); }

int VOSKUserGetLocal(const char* name, VOSKUSER** user) {
  const std::optional<vosk::LineFile> local = vosk::LineFile::Load(kPasswordFile);
  if (!local || !local->FindLine(std::string(name) + ":", vosk::Match::kPrefix)) return -1;
  return Deliver(vosk::FindUser(name), user);
}

void VOSKUserFree(VOSKUSER* user) { delete user; }

int VOSKUserGetUGID(const char* name, uid_t* uid, gid_t* gid) {
  const std::optional<vosk::Account> account = vosk::FindUser(name);
  if (!account) return -1;
  *uid = account->id;
  if (gid != nullptr) *gid = account->primary_group;
  return 0;
}

int VOSKGroupGetByGID(gid_t gid, VOSKGROUP** group) {
  const std::optional<vosk::Account> account = vosk::FindGroup(gid);
  if (!account) return -1;
  *group = new VOSKGROUP{account->name, account->id};
  return 0;
}

void VOSKGroupFree(VOSKGROUP* group) { delete group; }

int VOSKGroupGetGID(const char* name, gid_t* gid) {
  const std::optional<vosk::Account> account = vosk::FindGroup(name);
  if (!account) return -1;
  *gid = account->id;
  return 0;
}

int VOSKUserCheckExpired(const char* name) {
  const std::optional<long> day = vosk::ExpiryDayOf(name);
  return day && time(nullptr) / kSecondsPerDay >= *day;
}

int VOSKUserLoginNameConvert(const char* name, char* buffer, int size) {
  const auto find = [](const std::string& login) { return vosk::FindUser(login).has_value(); };
  const std::optional<std::string> converted = ConvertedLogin(name, find);
  return converted && vosk::CopyToBuffer(*converted, buffer, size);
}

std::map<std::string, VOSKUSERIDS> VOSKUsersGetIDs(const std::set<std::string>& logins) {
  const vosk::UserDirectory directory(logins.size());
  const auto find = [&](const std::string& login) { return directory.FindUser(login).has_value(); };
  std::map<std::string, VOSKUSERIDS> found;
  for (const std::string& login : logins) {
    const std::optional<vosk::Account> named =
        directory.FindUser(ConvertedLogin(login, find).value_or(login));
    if (!named) continue;
    const std::optional<vosk::Account> user = directory.FindUser(named->name);
    if (!user) continue;
    found.emplace(login, VOSKUSERIDS{user->name, user->id, directory.GroupsOf(*user)});
  }
  return found;
}

bool SDK::User::EnumUsers(std::vector<User>& users) {
  const std::optional<std::vector<vosk::Account>> accounts = vosk::ListUsers();
  if (!accounts) return false;
  for (const vosk::Account& account : *accounts) {
    if (account.id >= kFirstPerson && account.id != kNobody) users.push_back(User(account.name));
  }
  return true;
}
