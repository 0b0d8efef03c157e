#include "vpn/openvpn_server.h"

#include "include/paths.h"
#include "utils/grammar.h"
#include "utils/json.h"
#include "utils/program.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "openvpn";
constexpr char kFirewallSection[] = "tun_vex_openvpn";

}  // namespace

const char OpenVPNServer::kScript[] = TUNVEX_SCRIPTS "/openvpn.sh";

OpenVPNServer::OpenVPNServer() { OpenVPNServer::LoadConfig(); }

void OpenVPNServer::Start() {
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start openvpn server");
}

void OpenVPNServer::Stop() {
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop openvpn server");
}

void OpenVPNServer::Restart() {
  RunScript(kServiceRestartLimit, {kScript, "restart"}, "Failed to restart openvpn server");
}

void OpenVPNServer::SaveConfig() const {
  SaveOwnChanges<OpenVPNServer>(*this, [](const OpenVPNServer& server, FirewallUpdate& firewall) {
    RequireFits(Grammar::kQuoted, "ippool", server.ippool);
    server.CheckDaemonSettings();
    // A section that has IPv6 on does not load without the prefix in the daemon's file, so a save
    // that breaks off between the two must never leave them that way.
    if (server.enable_ipv6) {
      server.SaveDaemonConfig();
      server.SaveSection();
    } else {
      server.SaveSection();
      server.SaveDaemonConfig();
    }
    // Last, so that a firewall that fails leaves the service's own files saved.
    server.PublishPort(firewall);
  });
}

void OpenVPNServer::LoadConfig() {
  LoadVPNConfig();
  LoadDaemonConfig();
  RememberLoaded();
}

void OpenVPNServer::SetConfig(const Json::Value& in) {
  ServerBase::SetConfig(in);
  TakeMember(in, "encryption", encryption);
  TakeMember(in, "authentication", authentication);
  TakeMember(in, "protocol", protocol);
  TakeMember(in, "port", port);
  TakeMember(in, "compressed", compressed);
  TakeMember(in, "push_route", push_route);
  TakeMember(in, "enable_ipv6", enable_ipv6);
  TakeMember(in, "mssfix", mssfix);
  TakeMember(in, "ipv6_prefix", ipv6_prefix);
}

void OpenVPNServer::GetConfig(Json::Value& out) const {
  ServerBase::GetConfig(out);
  out["encryption"] = encryption;
  out["authentication"] = authentication;
  out["protocol"] = protocol;
  out["port"] = port;
  out["compressed"] = compressed;
  out["push_route"] = push_route;
  out["enable_ipv6"] = enable_ipv6;
  out["mssfix"] = mssfix;
  out["ipv6_prefix"] = ipv6_prefix;
  out["verify_server_cn"] = verify_server_cn;
}

void OpenVPNServer::GetState(Json::Value& out) const {
  GetConfig(out);
  out["route_interface"] = route_interface;
}

void OpenVPNServer::SetState(const Json::Value& in) {
  SetConfig(in);
  TakeMember(in, "verify_server_cn", verify_server_cn);
  TakeMember(in, "route_interface", route_interface);
}

bool OpenVPNServer::CheckOVPNClient() const { return Utils::IsVPNClientUsing("openvpn"); }

void OpenVPNServer::SaveVPNConfig() const {
  SaveSection();
  FirewallUpdate firewall;
  PublishPort(firewall);
  firewall.Finish();
}

void OpenVPNServer::SaveSection() const {
  CheckVPNSettings();
  VPNConf conf(kSection);
  WriteSharedKeys(conf);
  conf.SetFlag("push_route", push_route);
  conf.SetFlag("enable_ipv6", enable_ipv6);
  conf.SetFlag("verify_server_cn", verify_server_cn);
  SaveChanges(conf);
}

void OpenVPNServer::PublishPort(FirewallUpdate& firewall) const {
  firewall.Write(kFirewallSection, {port}, protocol == TUNVEX_PROTOCOL_UDP ? "udp" : "tcp");
}

void OpenVPNServer::LoadVPNConfig() {
  const VPNConf conf(kSection);
  Remember(conf);
  ReadSharedKeys(conf);
  push_route = conf.GetFlag("push_route");
  enable_ipv6 = conf.GetFlag("enable_ipv6");
  verify_server_cn = conf.GetFlag("verify_server_cn");
}

}  // namespace VOSK::Tunvex
