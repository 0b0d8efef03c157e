#pragma once

#include <sys/types.h>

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
