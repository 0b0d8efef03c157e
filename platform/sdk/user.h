#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Users and groups. The lookups answer 0 when they find the account and -1 when they don't.

struct VOSKUSER {
  std::string name;
  uid_t uid;
  gid_t gid;
};

struct VOSKGROUP {
  std::string name;
  gid_t gid;
};

int VOSKUserGetByUID(uid_t uid, VOSKUSER** user);
// Finds only the users of the device's own password file, not those of a directory.
int VOSKUserGetLocal(const char* name, VOSKUSER** user);
void VOSKUserFree(VOSKUSER* user);
// `gid` may be null.
int VOSKUserGetUGID(const char* name, uid_t* uid, gid_t* gid);

int VOSKGroupGetByGID(gid_t gid, VOSKGROUP** group);
void VOSKGroupFree(VOSKGROUP* group);
int VOSKGroupGetGID(const char* name, gid_t* gid);

// 1 when the account has expired.
int VOSKUserCheckExpired(const char* name);

// Turns user@domain into domain\user when the name service knows only that form. 1 when it did.
int VOSKUserLoginNameConvert(const char* name, char* buffer, int size);

struct VOSKUSERIDS {
  std::string name;  // as the name service spells it
  uid_t uid;
  std::vector<gid_t> groups;  // the primary one first
};

// Of each login name, what VOSKUserLoginNameConvert, then the name service's own spelling of the
// name, VOSKUserGetUGID and the list of the user's groups tell one user at a time, from one pass
// over the users and one over the groups where there are enough names for that to cost less
// (vosk::UserDirectory). A name that the system does not know is left out.
std::map<std::string, VOSKUSERIDS> VOSKUsersGetIDs(const std::set<std::string>& logins);

namespace SDK {

class User {
 public:
  // Appends the accounts of people: not root's, nor those that programs run under.
  [[nodiscard]] static bool EnumUsers(std::vector<User>& users);

  const std::string& GetName() const { return name_; }

 private:
  explicit User(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

}  // namespace SDK
