#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/cnt_db_helper.h"

namespace VOSK::Tunvex {

// The database's side of traffic control. Failures are thrown as TunvexException.
class TCRepository {
 public:
  virtual ~TCRepository() = default;

  // 0 means no limit.
  uint32_t GetUserLimitSpeed(const std::string& user, const std::string& service);
  void GetUserBlockAddressList(const std::string& user, std::vector<std::string>& out);
  void GetUserUid(const std::string& user, uint32_t& uid);
  void ListOnlineUser(std::vector<CntDbHelper::Conf>& out);
};

}  // namespace VOSK::Tunvex
