#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// From this many users on, one pass over the lists costs less than a search of each: with 200000
// users and 20000 groups in files, a user's search and its groups took 7 to 9 ms, and the two
// passes 233 to 443 ms. A directory served over the network lists itself at a greater cost still.
inline constexpr size_t kUsersWorthAListing = 24;

inline constexpr char kNameServiceConfiguration[] = "/etc/nsswitch.conf";

// Whether the name service's groups all come from sources that list every group they hold: the
// group line of this configuration names only "files" and "systemd". Directory clients may answer a
// search for a user's groups and list none of them.
[[nodiscard]] bool ListsEveryGroup(std::string_view configuration);

// Many users' records, read in one pass over the name service's users and one over its groups
// rather than in one search of each a user, when there are enough of them for that to cost less.
// It answers as FindUser and GroupsOf do: a user whom the passes did not meet (a source that does
// not list its users), or all of them when a pass failed or was not worth it, is asked for alone;
// and so is each user's groups unless ListsEveryGroup. It holds what the name service said when it
// was made.
class UserDirectory {
 public:
  // For the records of so many users.
  explicit UserDirectory(size_t wanted = kUsersWorthAListing);

  std::optional<Account> FindUser(const std::string& name) const;
  std::vector<gid_t> GroupsOf(const Account& user) const;

 private:
  // The first entry of each name, as a search finds it.
  std::map<std::string, Account> users_;
  // The groups that name each user as a member, in the order of the list.
  std::optional<std::map<std::string, std::vector<gid_t>>> members_;
};

// The day, counted from 1970, on which the account expires, if it ever does.
std::optional<long> ExpiryDayOf(const std::string& user);

}  // namespace vosk
