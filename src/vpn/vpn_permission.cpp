#include "vpn/vpn_permission.h"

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

void KickUnlessPrivileged(const CntDbHelper::Conf& record) {
  const TUNVEX_VPN_TYPE type = Utils::StringToServiceType(record.protocol);
  if (ApplicationOf(type) == nullptr) return;
  if (Utils::HasPriv(record.username.c_str(), type, record.ip_from.c_str())) return;
  if (type == TUNVEX_VPN_RDP) {
    RemoteDesktopHandler::SendKickConnection(record.signature, record.username);
  } else {
    MakeServer(type)->KickConnection(record);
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
