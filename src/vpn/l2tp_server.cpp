#include "vpn/l2tp_server.h"

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "utils/json.h"
#include "utils/program.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "l2tp";
constexpr char kScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";
// The device's own VPN client leaves this while the IPsec daemon is as it set it up.
constexpr char kVpnClientMarker[] = "/tmp/vpnc_ipsec_ready";

void RemoveVpnClientMarker() {
  if (vosk::RemoveFile(kVpnClientMarker)) return;
  TUNVEX_THROW(InternalErrorException(), "Failed to unlink [%s]", kVpnClientMarker);
}

void PrepareIPsec(const L2TPServer& server) {
  if (server.UpdateL2tpIPsecConfIP() < 0) {
    TUNVEX_THROW(InternalErrorException(), "Failed to update ipsec.conf");
  }
  RemoveVpnClientMarker();
}

int IndexOfDefaultInterface(const Json::Value& uplinks) {
  const std::string name = Utils::GetIPv4DefaultIf();
  int index = static_cast<int>(uplinks.size()) - 1;
  while (index > 0 && uplinks[index]["interface_name"] != name) --index;
  return index;
}

}  // namespace

L2TPServer::L2TPServer() : PppServerBase(TUNVEX_VPN_L2TP) { L2TPServer::LoadConfig(); }

void L2TPServer::Start() {
  PrepareIPsec(*this);
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start l2tp server");
}

void L2TPServer::Stop() {
  ReleaseServerIP();
  RemoveVpnClientMarker();
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop l2tp server");
}

void L2TPServer::Restart() {
  PrepareIPsec(*this);
  RenewServerIP();
  RunScript(kServiceRestartLimit, {kScript, "restart"}, "Failed to restart l2tp server");
}

void L2TPServer::SaveConfig() const {
  SaveOwnChanges<L2TPServer>(*this, [](const L2TPServer& server, FirewallUpdate& /*firewall*/) {
    AsBaseException([&] { server.CheckDaemonSettings(); });
    server.SaveVPNConfig();
    server.SaveDaemonConfig();
  });
}

void L2TPServer::LoadConfig() {
  LoadVPNConfig();
  LoadDaemonConfig();
  RememberLoaded();
}

void L2TPServer::SetConfig(const Json::Value& in) {
  PppServerBase::SetConfig(in);
  if (Member(in, "psk") != kPskPlaceholder) TakeMember(in, "psk", psk);
  TakeMember(in, "kernel_mode", kernel_mode);
  TakeMember(in, "sha2-truncbug", sha2_truncbug);
  TakeMember(in, "listen_intf", listen_intf);
  TakeMember(in, "listen_intf_id", listen_intf_id);
  TakeMember(in, "listen_intf_pppoe_serv_id", listen_intf_pppoe_serv_id);
  TakeMember(in, "listen_auto_intf", listen_auto_intf);
}

void L2TPServer::GetConfig(Json::Value& out) const {
  GetState(out);
  out["psk"] = psk.empty() ? "" : kPskPlaceholder;

  Json::Value uplinks = Json::arrayValue;
  Utils::EnumInterface(uplinks);
  out["listen_intf_array"] = uplinks;
  out["auto_intf_index"] = IndexOfDefaultInterface(uplinks);
}

// Without the device's uplinks, which GetConfig lists for the choice of `listen_intf`.
void L2TPServer::GetState(Json::Value& out) const {
  PppServerBase::GetConfig(out);
  out["psk"] = psk;
  out["kernel_mode"] = kernel_mode;
  out["sha2-truncbug"] = sha2_truncbug;
  out["listen_intf"] = listen_intf;
  out["listen_intf_id"] = listen_intf_id;
  out["listen_intf_pppoe_serv_id"] = listen_intf_pppoe_serv_id;
  out["listen_auto_intf"] = listen_auto_intf;
}

void L2TPServer::SetState(const Json::Value& in) {
  SetConfig(in);
  // Also a key that reads like the placeholder.
  TakeMember(in, "psk", psk);
}

void L2TPServer::LoadVPNConfig() {
  const VPNConf conf(kSection);
  Remember(conf);
  ReadSharedKeys(conf);
  listen_intf = conf.GetText("listen_intf");
  listen_intf_id = conf.GetNumber("listen_intf_id");
  listen_intf_pppoe_serv_id = conf.GetNumber("listen_intf_pppoe_serv_id");
  listen_auto_intf = conf.GetFlag("listen_auto_intf");
}

void L2TPServer::SaveVPNConfig() const {
  VPNConf conf(kSection);
  WriteSharedKeys(conf);
  conf.SetText("listen_intf", listen_intf);
  conf.SetNumber("listen_intf_id", listen_intf_id);
  conf.SetNumber("listen_intf_pppoe_serv_id", listen_intf_pppoe_serv_id);
  conf.SetFlag("listen_auto_intf", listen_auto_intf);
  SaveChanges(conf);
}

}  // namespace VOSK::Tunvex
