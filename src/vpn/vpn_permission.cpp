#include "vpn/vpn_permission.h"

#include <optional>

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "utils/applications.h"
#include "utils/first_failure.h"
#include "utils/utils.h"
#include "vpn/make_server.h"

namespace VOSK::Tunvex {
namespace {

template <class Step>
void WithFailureLogged(Step&& step) {
  try {
    step();
  } catch (const TunvexException& error) {
    TUNVEX_THROW(TunvexException(error), "Failed to check online user privilege: %s", error.what());
  }
}

bool IsPrivileged(const CntDbHelper::Conf& record, TUNVEX_VPN_TYPE type) {
  return Utils::HasPriv(record.username.c_str(), type, record.ip_from.c_str());
}

// The listed connection as it stands now, if it is still online under the same account.
std::optional<CntDbHelper::Conf> ReadAgain(const CntDbHelper::Conf& listed) {
  CntDbHelper::SearchCond cond;
  cond.online = 1;
  cond.aids = {listed.aid};
  cond.protocols = {listed.protocol};
  cond.signatures = {listed.signature};
  std::vector<CntDbHelper::Conf> records;
  CntDbHelper::ListCnt(records, cond);
  for (const CntDbHelper::Conf& record : records) {
    if (record.signature == listed.signature && record.time_start == listed.time_start) {
      return record;
    }
  }
  return std::nullopt;
}

void KickUnlessPrivileged(const CntDbHelper::Conf& listed) {
  const TUNVEX_VPN_TYPE type = Utils::StringToServiceType(listed.protocol);
  if (ApplicationOf(type) == nullptr || IsPrivileged(listed, type)) return;
  // The kicks before this one take time, in which the connection may have ended and its address
  // gone to another user, whom a kick by that address would end.
  const std::optional<CntDbHelper::Conf> record = ReadAgain(listed);
  if (!record || IsPrivileged(*record, type)) return;
  if (type == TUNVEX_VPN_RDP) {
    RemoteDesktopHandler::SendKickConnection(record->signature, record->username);
  } else {
    MakeServer(type)->KickConnection(*record);
  }
}

}  // namespace

void VPNPermisson::CheckOnlineUserPrivilegeMain() {
  std::vector<CntDbHelper::Conf> records;
  WithFailureLogged([&] { records = CntDbHelper::ListOnline(); });

  FirstFailure failure;
  for (const CntDbHelper::Conf& record : records) {
    failure.Try([&] { WithFailureLogged([&] { KickUnlessPrivileged(record); }); });
  }
  failure.Rethrow();
}

}  // namespace VOSK::Tunvex
