#include "tc/tc_repository.h"

#include "traffic/block_db_helper.h"
#include "traffic/traffic_db_helper.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

uint32_t TCRepository::GetUserLimitSpeed(const std::string& user, const std::string& service) {
  uint32_t limit = 0;
  TrafficDbHelper::GetUserSpeedLimit(user, service, limit);
  return limit;
}

void TCRepository::GetUserBlockAddressList(const std::string& user, std::vector<std::string>& out) {
  BlockDbHelper::GetUserBlockAddressList(user, out);
}

void TCRepository::GetUserUid(const std::string& user, uint32_t& uid) {
  Utils::TransAccount(TUNVEX_UG_USER, user, uid);
}

void TCRepository::ListOnlineUser(std::vector<CntDbHelper::Conf>& out) {
  out = CntDbHelper::ListOnline();
}

}  // namespace VOSK::Tunvex
