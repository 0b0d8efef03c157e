#include "vpn/make_server.h"

#include "include/exception.h"
#include "include/log.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"

namespace VOSK::Tunvex {

std::unique_ptr<ServerBase> MakeServer(TUNVEX_VPN_TYPE type) {
  switch (type) {
    case TUNVEX_VPN_L2TP:
      return std::make_unique<L2TPServer>();
    case TUNVEX_VPN_OPENVPN:
      return std::make_unique<OpenVPNServer>();
    case TUNVEX_VPN_PPTP:
      return std::make_unique<PPTPServer>();
    case TUNVEX_VPN_SSL:
      return std::make_unique<SslVPNServer>();
    case TUNVEX_VPN_SSTP:
      return std::make_unique<SstpServer>();
    default:
      TUNVEX_THROW(InternalErrorException(), "Type [%d] is no remote-access service", type);
  }
}

}  // namespace VOSK::Tunvex
