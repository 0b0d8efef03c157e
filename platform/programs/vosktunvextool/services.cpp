#include <cstdio>
#include <cstdlib>

#include "include/log.h"
#include "platform/programs/vosktunvextool/verbs.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/boot_records.h"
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

struct Service {
  const char* name;
  void (*start)();
};

// In the order in which a boot starts them.
constexpr Service kServices[] = {{"openvpn", Start<OpenVPNServer>},
                                 {"l2tp", Restart<L2TPServer>},
                                 {"pptp", Restart<PPTPServer>},
                                 {"sslvpn", Start<SslVPNServer>},
                                 {"sstp", Start<SstpServer>},
                                 {"portal", StartPortal},
                                 {"remotedesktop", Start<RemoteDesktop>}};

}  // namespace

int ListServices(Operands /*operands*/) {
  for (const Service& service : kServices) printf("%s\n", service.name);
  return EXIT_SUCCESS;
}

int StartService(Operands operands) {
  for (const Service& service : kServices) {
    if (operands[0] != service.name) continue;
    service.start();
    return EXIT_SUCCESS;
  }
  fprintf(stderr, "vosktunvextool: no service is called %s\n", operands[0].c_str());
  return EXIT_FAILURE;
}

int CloseConnections(Operands /*operands*/) {
  BootRecords::NoteBegin();
  return BootRecords::CloseEarlierSessions() ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace VOSK::Tunvex::tool
