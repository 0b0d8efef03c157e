#include "remotedesktop/remotedesktop.h"
#include "tc/tc_machine_control.h"
#include "utils/utils.h"
#include "vpn/make_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr TUNVEX_VPN_TYPE kListingOrder[] = {TUNVEX_VPN_PPTP, TUNVEX_VPN_L2TP, TUNVEX_VPN_OPENVPN,
                                             TUNVEX_VPN_SSL, TUNVEX_VPN_SSTP};

}  // namespace

void Utils::RestartVPNService(TUNVEX_VPN_TYPE type) {
  const std::unique_ptr<ServerBase> server = MakeServer(type);
  if (server->enable) server->Restart();
}

void Utils::ListEnableVPNService(std::vector<TUNVEX_VPN_TYPE>& out) {
  for (const TUNVEX_VPN_TYPE type : kListingOrder) {
    if (MakeServer(type)->enable) out.push_back(type);
  }
  if (WebPortal().conf.enable) out.push_back(TUNVEX_VPN_WEBPORTAL);
  if (RemoteDesktop().enable) out.push_back(TUNVEX_VPN_RDP);
}

bool Utils::CheckVoskarVPNUse443() {
  const WebPortal portal;
  const SslVPNServer ssl;
  const SstpServer sstp;
  const RemoteDesktop desktop;
  const OpenVPNServer openvpn;
  return (portal.conf.enable && portal.conf.https_port == kHttpsPort) ||
         (ssl.enable && ssl.port == kHttpsPort) || (sstp.enable && sstp.port == kHttpsPort) ||
         (desktop.enable && desktop.https_port == kHttpsPort) ||
         (openvpn.enable && openvpn.protocol == TUNVEX_PROTOCOL_TCP && openvpn.port == kHttpsPort);
}

void Utils::RemoveTCRuleWhenNoVPNServiceEnabled() {
  std::vector<TUNVEX_VPN_TYPE> enabled;
  ListEnableVPNService(enabled);
  if (enabled.empty()) TCMachineController().UpdateTCRuleToSystem(Json::nullValue);
}

}  // namespace VOSK::Tunvex
