#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/cnt_db_helper.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

// The database's side of traffic control. Failures are thrown as TunvexException.
class TCRepository {
 public:
  virtual ~TCRepository() = default;

  // 0 means no limit.
  uint32_t GetUserLimitSpeed(const std::string& user, const std::string& service);
  // What the name service says of many users, read once for all of them; a user whom the system
  // does not know is left out. The two below take it.
  Utils::KnownUsers FindUsers(const std::set<std::string>& users);
  // Of many users and services at once.
  void GetUsersLimitSpeed(const std::set<std::pair<std::string, std::string>>& wanted,
                          const Utils::KnownUsers& users,
                          std::map<std::pair<std::string, std::string>, uint32_t>& out);
  void GetUserBlockAddressList(const std::string& user, std::vector<std::string>& out);
  void GetUserUid(const std::string& user, uint32_t& uid);
  // Of many users at once.
  void GetUsersUid(const Utils::KnownUsers& users, std::map<std::string, uint32_t>& out);
  void ListOnlineUser(std::vector<CntDbHelper::Conf>& out);
};

}  // namespace VOSK::Tunvex
