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

Utils::KnownUsers TCRepository::FindUsers(const std::set<std::string>& users) {
  return Utils::FindUsers(users);
}

void TCRepository::GetUsersLimitSpeed(
    const std::set<std::pair<std::string, std::string>>& wanted, const Utils::KnownUsers& users,
    std::map<std::pair<std::string, std::string>, uint32_t>& out) {
  TrafficDbHelper::GetUsersSpeedLimits(wanted, users, out);
}

void TCRepository::GetUserBlockAddressList(const std::string& user, std::vector<std::string>& out) {
  BlockDbHelper::GetUserBlockAddressList(user, out);
}

void TCRepository::GetUserUid(const std::string& user, uint32_t& uid) {
  Utils::TransAccount(TUNVEX_UG_USER, user, uid);
}

void TCRepository::GetUsersUid(const Utils::KnownUsers& users,
                               std::map<std::string, uint32_t>& out) {
  std::map<std::string, unsigned> ids;
  Utils::TransUserAccounts(users, ids);
  out = {ids.begin(), ids.end()};
}

void TCRepository::ListOnlineUser(std::vector<CntDbHelper::Conf>& out) {
  out = CntDbHelper::ListOnline();
}

}  // namespace VOSK::Tunvex
