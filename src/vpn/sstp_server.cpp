#include "vpn/sstp_server.h"

#include "utils/grammar.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

using DomainTypes = EnumMap<TUNVEX_WP_DOMAIN_TYPE>;

constexpr char kSection[] = "sstp";
constexpr char kPortalSection[] = "webportal";

constexpr SslServerBase::Protocol kProtocol = {"sstp", "tun_vex_sstp", "SSTP"};

}  // namespace

SstpServer::SstpServer() : SslServerBase(kProtocol) { SslServerBase::LoadConfig(); }

void SstpServer::SaveConfig() const {
  SaveOwnChanges<SstpServer>(*this, [](const SstpServer& server, FirewallUpdate& firewall) {
    server.SaveFiles(firewall);
  });
}

void SstpServer::SetConfig(const Json::Value& in) {
  SslServerBase::SetConfig(in);
  TakeMember(in, "domain_name", domain_name);
  std::string type;
  if (TakeMember(in, "domain_type", type)) domain_type = DomainTypes::ToValue(type);
}

void SstpServer::GetConfig(Json::Value& out) const {
  SslServerBase::GetConfig(out);
  out["domain_name"] = domain_name;
  out["domain_type"] = DomainTypes::ToName(domain_type);
}

void SstpServer::SaveSections() const {
  // The name ends up in the web portal's site file.
  RequireFits(Grammar::kHostName, "domain_name", domain_name);
  VPNConf section(kSection);
  section.SetFlag("enable", enable);
  section.SetFlag("deny_duplicate_login", deny_duplicate_login);
  section.SetText("ippool", ippool);
  section.SetNumber("max_connections", client_num);
  SaveChanges(section);

  VPNConf portal(kPortalSection);
  portal.SetText("domain_name", domain_name);
  portal.SetText("domain_type", DomainTypes::ToName(domain_type));
  SaveChanges(portal);
}

void SstpServer::LoadVPNConfig() {
  const VPNConf section(kSection);
  Remember(section);
  enable = section.GetFlag("enable");
  deny_duplicate_login = section.GetFlag("deny_duplicate_login");
  ippool = section.GetText("ippool");
  client_num = section.GetNumber("max_connections");

  const VPNConf portal(kPortalSection);
  Remember(portal);
  domain_name = portal.GetText("domain_name");
  domain_type = DomainTypes::ToValue(portal.GetText("domain_type"));
}

void SstpServer::UpdateDaemonConfig(Json::Value& file) const {
  RequireObject(RequireObject(file, "vpn"), "config");
  PutListener(file);
}

void SstpServer::ParseDaemonConfig(Json::Value& file) { TakeListener(file); }

}  // namespace VOSK::Tunvex
