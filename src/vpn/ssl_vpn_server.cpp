#include "vpn/ssl_vpn_server.h"

#include <algorithm>

#include "include/exception.h"
#include "object/ippool.h"
#include "platform/base/text.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "sslvpn";
constexpr int kTlsModes = std::size(TlsModeEnum::EnumArray);

// The pool whose id the route begins with. One that begins with no number belongs to no pool.
std::optional<int> PoolOf(std::string_view route) {
  return vosk::ParseNumber<int>(route.substr(0, route.find_first_not_of("0123456789")));
}

bool LeadsToPool(std::string_view route, int pool_id) { return PoolOf(route) == pool_id; }

constexpr SslServerBase::Protocol kProtocol = {"ssl", "tun_vex_sslvpn", "the SSL VPN"};

}  // namespace

SslVPNServer::SslVPNServer() : SslServerBase(kProtocol) { SslServerBase::LoadConfig(); }

void SslVPNServer::SaveConfig() const {
  SaveOwnChanges<SslVPNServer>(*this, [](SslVPNServer& server, FirewallUpdate& firewall) {
    server.DropRoutesOfRemovedPools();
    server.SaveFiles(firewall);
  });
}

void SslVPNServer::DropRoutesOfRemovedPools() {
  const Ippool pools;
  std::erase_if(routes, [&](const std::string& route) {
    const std::optional<int> pool = PoolOf(route);
    return pool && !pools.IsTaken(*pool);
  });
}

void SslVPNServer::SetConfig(const Json::Value& in) {
  SslServerBase::SetConfig(in);
  std::string mode;
  TakeMember(in, "tls_mode", mode);
  SetTlsMode(mode);
  TakeMember(in, "reconnect", enable_reconnect);
  TakeMember(in, "enable_split_tunnel", split_tunnel);
}

void SslVPNServer::GetConfig(Json::Value& out) const {
  SslServerBase::GetConfig(out);
  out["reconnect"] = enable_reconnect;
  out["enable_split_tunnel"] = split_tunnel;
  out["tls_mode"] = GetTlsMode();
}

void SslVPNServer::GetState(Json::Value& out) const {
  SslServerBase::GetState(out);
  GetRouteInfo(out["routes"]);
}

void SslVPNServer::SetState(const Json::Value& in) {
  Json::Value taken = in;
  if (!Member(in, "tls_mode").isString()) taken["tls_mode"] = GetTlsMode();
  SslServerBase::SetState(taken);
  if (Member(in, "routes").isArray()) SetRouteInfo(in["routes"]);
}

void SslVPNServer::SaveSections() const {
  VPNConf section(kSection);
  section.SetFlag("enable", enable);
  section.SetText("ippool", ippool);
  section.SetFlag("deny_duplicate_login", deny_duplicate_login);
  section.SetText("tls_mode", GetTlsMode());
  section.SetNumber("max_connections", client_num);
  SaveChanges(section);
}

void SslVPNServer::LoadVPNConfig() {
  const VPNConf section(kSection);
  Remember(section);
  enable = section.GetFlag("enable");
  ippool = section.GetText("ippool");
  deny_duplicate_login = section.GetFlag("deny_duplicate_login");
  SetTlsMode(section.GetText("tls_mode"));
  client_num = section.GetNumber("max_connections");
}

void SslVPNServer::UpdateDaemonConfig(Json::Value& file) const {
  Json::Value& vpn = RequireObject(file, "vpn");
  Json::Value& config = RequireObject(vpn, "config");
  PutListener(file);
  config["enable_reconnect"] = enable_reconnect;
  config["tls_mode"] = GetTlsMode();
  if (!Member(vpn, "route").isObject()) return;
  vpn["route"]["default"] = !split_tunnel;
  GetRouteInfo(vpn["route"]["rules"]);
}

void SslVPNServer::ParseDaemonConfig(Json::Value& file) {
  TakeListener(file);
  const Json::Value& vpn = Member(file, "vpn");
  if (!TakeMember(Member(vpn, "config"), "enable_reconnect", enable_reconnect)) {
    throw FileOperationException();
  }
  const Json::Value& route = Member(vpn, "route");
  if (!route.isObject()) return;
  split_tunnel = route["default"] == false;
  if (route["rules"].isArray()) SetRouteInfo(route["rules"]);
}

std::string SslVPNServer::GetTlsMode() const {
  return tls_mode >= 0 && tls_mode < kTlsModes ? TlsModeEnum::EnumArray[tls_mode] : "";
}

void SslVPNServer::SetTlsMode(const std::string& text) {
  for (tls_mode = 0; tls_mode < kTlsModes; ++tls_mode) {
    if (std::string_view(TlsModeEnum::EnumArray[tls_mode]).starts_with(text)) return;
  }
  tls_mode = 0;
}

void SslVPNServer::GetRouteInfo(Json::Value& out) const {
  out = Json::arrayValue;
  for (const std::string& route : routes) out.append(route);
}

void SslVPNServer::SetRouteInfo(const Json::Value& in) {
  routes.clear();
  for (const Json::Value& route : in) {
    if (route.isString()) routes.push_back(route.asString());
  }
  std::sort(routes.begin(), routes.end());
}

void SslVPNServer::SetDefaultRouteInfo(const std::string& route) {
  if (std::find(routes.begin(), routes.end(), route) == routes.end()) routes.push_back(route);
  std::sort(routes.begin(), routes.end());
}

void SslVPNServer::UpdateSplitTunnelRoute(int pool_id) const {
  if (!split_tunnel) return;
  for (const std::string& route : routes) {
    if (LeadsToPool(route, pool_id)) ReloadConfigRoute();
  }
}

void SslVPNServer::RemoveSplitTunnelRoute(int pool_id) {
  const auto is_gone = [&](const std::string& route) { return LeadsToPool(route, pool_id); };
  if (std::erase_if(routes, is_gone) == 0) return;
  SaveConfig();
  if (split_tunnel) ReloadConfigRoute();
}

}  // namespace VOSK::Tunvex
