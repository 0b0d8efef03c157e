#include <cstdlib>

#include "include/log.h"
#include "platform/programs/vosktunvextool/verbs.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/cnt_db_helper.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::tool {
namespace {

template <class Service>
void Start() {
  if (Service service; service.enable) service.Start();
}

// Only a restart leases the server's own address.
template <class Service>
void Restart() {
  if (Service service; service.enable) service.Restart();
}

void StartPortal() {
  if (WebPortal portal; portal.conf.enable) portal.Start();
}

}  // namespace

// One service that fails does not keep the others down.
int StartServices(Operands /*operands*/) {
  int status = EXIT_SUCCESS;
  for (void (*start)() :
       {Start<OpenVPNServer>, Restart<L2TPServer>, Restart<PPTPServer>, Start<SslVPNServer>,
        Start<SstpServer>, StartPortal, Start<RemoteDesktop>}) {
    try {
      start();
    } catch (const std::exception& error) {
      TUNVEX_ERROR("Failed to start a service: %s", error.what());
      status = EXIT_FAILURE;
    }
  }
  return status;
}

int CloseConnections(Operands /*operands*/) {
  for (const char* service : {"tunvex-l2tp", "tunvex-openvpn", "tunvex-pptp", "tunvex-ssl",
                              "tunvex-sstp", "web-portal", "tunvex-rdp"}) {
    CntDbHelper::CheckAbnormalCnt(service);
  }
  return EXIT_SUCCESS;
}

}  // namespace VOSK::Tunvex::tool
