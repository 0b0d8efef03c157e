#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The C library's users and groups, safe to ask from any thread.
namespace vosk {

struct Account {
  std::string name;
  unsigned id = 0;
  gid_t primary_group = 0;  // users only
};

std::optional<Account> FindUser(const std::string& name);
std::optional<Account> FindUser(uid_t uid);
std::optional<Account> FindGroup(const std::string& name);
std::optional<Account> FindGroup(gid_t gid);

// Every user that the name service will list. Nothing when a source of names fails.
std::optional<std::vector<Account>> ListUsers();

// The user's groups, the primary one first.
std::vector<gid_t> GroupsOf(const Account& user);

// The day, counted from 1970, on which the account expires, if it ever does.
std::optional<long> ExpiryDayOf(const std::string& user);

}  // namespace vosk
