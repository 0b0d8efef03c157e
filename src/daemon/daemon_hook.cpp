#include "daemon/daemon_hook.h"

#include "include/paths.h"
#include "s2svpn/ipsec_server.h"
#include "utils/grammar.h"
#include "utils/socket_server.h"
#include "utils/utils.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex {
namespace {

void FollowGateway(const std::string& interface) {
  L2TPServer l2tp;
  l2tp.UpdateAutoIf(interface);
  if (l2tp.enable) l2tp.Restart();
}

void RefreshL2tpInterface() {
  L2TPServer l2tp;
  l2tp.UpdateAutoIf(Utils::GetIPv4DefaultIf());
  l2tp.AutoUpdateIf();
  if (l2tp.enable) l2tp.Restart();
}

void MoveSites(const std::string& interface, const std::string& address) {
  RequireFits(Grammar::kIPv4, "ipaddr", address);
  IPsecServer().MoveLocalGW(interface, address);
}

class HookServer : public PacketServer<HookPacket> {
  bool Handle(int /*client*/, const HookPacket& request) override {
    switch (request.command) {
      case HOOK_GATEWAY_CHANGE:
        FollowGateway(request.ifname);
        return true;
      case HOOK_L2TP_UPDATE_IF:
        RefreshL2tpInterface();
        return true;
      case HOOK_S2S_UPDATE_IF:
        IPsecServer().UpdateSiteLocalGW();
        return true;
      case HOOK_S2S_IP_CHANGE:
        MoveSites(request.ifname, request.ipaddr);
        return true;
      default:
        return false;
    }
  }

  void HandleError(int /*client*/, const HookPacket& request, const char* reason) override {
    TUNVEX_ERROR("tunvex daemon receive pack: %s", request.ToString().c_str());
    TUNVEX_ERROR("tunvex daemon error result: %s", reason);
  }
};

}  // namespace

void HookServerThread() {
  HookServer server;
  if (server.Listen(kHookSocket)) {
    TUNVEX_LOG(LOG_DEBUG, "==========Start Hook Deamon=========");
    server.Serve();
  }
  TUNVEX_LOG(LOG_DEBUG, "Finish Hook Deamon");
}

}  // namespace VOSK::Tunvex
