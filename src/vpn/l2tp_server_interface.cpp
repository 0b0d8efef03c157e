// Which interface the L2TP service listens on, and that interface's address.

#include "include/exception.h"
#include "include/log.h"
#include "platform/net/interface.h"
#include "platform/net/wan.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kPppPrefix[] = "ppp";
constexpr char kNoInterfaceName[] = "Failed to get ifname";

std::string NameOfWanPort(int port) {
  try {
    return vosk::net::DI<vosk::net::Wan>::Make()->GetIfName(port);
  } catch (const std::exception& error) {
    TUNVEX_THROW(TunvexException(kNoInterfaceName), "Failed to get ifname of port [%d:%s]", port,
                 error.what());
  }
}

std::string NameOfPppoeLink(int service_id) {
  char name[IFNAMSIZ];
  if (VOSKPPPoEIntfGet(name, sizeof name, service_id) < 0) throw TunvexException(kNoInterfaceName);
  return name;
}

// 0 for an interface that is no PPPoE link.
int PppoeServiceOf(const std::string& interface) {
  if (!interface.starts_with(kPppPrefix)) return 0;
  return std::max(0, VOSKPPPoEInterfaceToServiceID(interface.c_str()));
}

}  // namespace

std::string L2TPServer::ListenAddress() const {
  VOSK_NET_IF_INFO info{};
  if (const int service_id = PppoeServiceOf(listen_intf); service_id != 0) {
    if (VOSKPPPoEGetNetInfo(info.ip, info.mask, sizeof info.ip, service_id) == 0) return info.ip;
    TUNVEX_ERROR("Failed to get pppoe ip");
  }
  if (VOSKNetIFGetInfo(listen_intf.c_str(), &info) >= 0) return info.ip;
  TUNVEX_THROW(InternalErrorException(), "Failed to get ip of %s", listen_intf.c_str());
}

void L2TPServer::SetListenIntfId() {
  listen_intf_id = 0;
  listen_intf_pppoe_serv_id = PppoeServiceOf(listen_intf);
  if (listen_intf.empty() || listen_intf.starts_with(kPppPrefix)) return;
  try {
    const auto wan = vosk::net::DI<vosk::net::Wan>::Make();
    if (wan->GetIfName(0) != listen_intf && wan->GetIfName(1) == listen_intf) listen_intf_id = 1;
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to get ifname of port [%s]", error.what());
  }
}

void L2TPServer::UpdateAutoIf(std::string interface) {
  if (!listen_auto_intf) return;
  listen_intf = std::move(interface);
  SetListenIntfId();
  for (const char* key : {"listen_intf", "listen_intf_id", "listen_intf_pppoe_serv_id"}) {
    MarkSet(key);
  }
  SaveConfig();
}

void L2TPServer::AutoUpdateIf() {
  if (listen_intf_pppoe_serv_id == 0 && listen_intf_id == 0) return;
  const std::string name = listen_intf_pppoe_serv_id != 0
                               ? NameOfPppoeLink(listen_intf_pppoe_serv_id)
                               : NameOfWanPort(listen_intf_id);
  // A port that the device no longer has must not leave the service without an interface.
  if (name.empty()) throw TunvexException(kNoInterfaceName);
  if (name == listen_intf) return;
  listen_intf = name;
  MarkSet("listen_intf");
  SaveConfig();
}

}  // namespace VOSK::Tunvex
