#include "webportal/webportal.h"

#include <cstdlib>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/line_file.h"
#include "platform/base/text.h"
#include "utils/grammar.h"
#include "utils/log_db_helper.h"
#include "utils/utils.h"
#include "vpn/server_base.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

using DomainTypes = EnumMap<TUNVEX_WP_DOMAIN_TYPE>;

constexpr char kSection[] = "webportal";
constexpr char kDdnsFile[] = "/etc/ddns.conf";
constexpr char kDdnsSection[] = "Voskar";

int LeadingNumber(const VPNConf& section, const char* key) {
  return std::atoi(section.GetText(key).c_str());
}

// Nothing when the device has no such name. A file that cannot be read does not tell.
std::optional<std::string> DdnsHostName() {
  const std::optional<vosk::LineFile> file = vosk::LineFile::LoadOrEmpty(kDdnsFile);
  if (!file) TUNVEX_THROW(FileOperationException(), "Failed to read [%s]: %m", kDdnsFile);
  if (!file->HasSection(kDdnsSection)) return std::nullopt;
  return vosk::ToLower(file->Get(kDdnsSection, "hostname").value_or(""));
}

void LogDomainChange(const std::string& from, const std::string& to) {
  const std::string change = "Domain name [" + from + "->" + to + "]";
  LogDbHelper::AddLog("admin", LogDbHelper::LEVEL_INFO, TUNVEX_ADMIN_LOG_SERVICE_CHANGE,
                      TUNVEX_MSG_SETTINGS_CHANGED, "WebVPN", change.c_str());
}

}  // namespace

void WebPortal::Start() {
  if (!Utils::IsValidPort(conf.https_port)) {
    TUNVEX_THROW(InternalErrorException(), "Wrong https port: %d", conf.https_port);
  }
  OccupyPort();
  StartReverseProxy();
  UpdateAltPort();
}

void WebPortal::Stop(WebPortal* old) {
  StopReverseProxy();
  UpdateAltPort();
  ReleasePort(old);
}

void WebPortal::GetConfig(Json::Value& out) const {
  out["enable"] = conf.enable;
  out["service_prefix"] = conf.service_prefix;
  out["domain_type"] = DomainTypes::ToName(conf.domain_type);
  out["domain_name"] = conf.domain_name;
  out["https_port"] = conf.https_port;
  out["vpnportal_port"] = conf.vpnportal_port;
  out["default_permission"] = conf.default_permission;
  out["client_num"] = conf.max_connections;
  out["enable_mix_content"] = conf.enable_mix_content;
}

void WebPortal::SaveConfig() const {
  RequireSoundNames();
  VPNConf section(kSection);
  section.SetFlag("enable", conf.enable);
  section.SetText("service_prefix", conf.service_prefix);
  section.SetText("domain_type", DomainTypes::ToName(conf.domain_type));
  section.SetText("domain_name", conf.domain_name);
  section.SetNumber("https_port", conf.https_port);
  section.SetNumber("vpnportal_port", conf.vpnportal_port);
  section.SetNumber("default_permission", conf.default_permission);
  section.SetNumber("max_connections", conf.max_connections);
  section.SetFlag("enable_mix_content", conf.enable_mix_content);
  section.Save();
  ServerBase::UpdateFirewallSc("tun_vex_webportal", conf.https_port, "tcp");
}

void WebPortal::LoadConfig() { LoadConfig(conf); }

void WebPortal::LoadConfig(WPConf& out) {
  const VPNConf section(kSection);
  out.enable = section.GetFlag("enable");
  out.service_prefix = section.GetText("service_prefix");
  out.domain_type = DomainTypes::ToValue(section.GetText("domain_type"));
  out.domain_name = section.GetText("domain_name");
  out.https_port = LeadingNumber(section, "https_port");
  out.vpnportal_port = LeadingNumber(section, "vpnportal_port");
  out.default_permission = LeadingNumber(section, "default_permission");
  out.max_connections = LeadingNumber(section, "max_connections");
  out.enable_mix_content = section.GetFlag("enable_mix_content");
}

void WebPortal::UpdateVoskarDDNSDomainName() {
  WebPortal old;
  if (old.conf.domain_type != TUNVEX_WP_DOMAIN_VOSKAR_DDNS) return;
  const std::optional<std::string> name = DdnsHostName();
  if (name == old.conf.domain_name) return;

  WebPortal changed = old;
  changed.conf.domain_name = name.value_or("");
  changed.RequireSoundNames();
  if (name) LogDomainChange(old.conf.domain_name, *name);
  changed.SaveConfig();
  if (!name || !old.conf.enable) return;
  changed.Stop(&old);
  changed.Start();
}

void WebPortal::RequireSoundNames() const {
  RequireFits(Grammar::kHostName, "service_prefix", conf.service_prefix);
  RequireFits(Grammar::kHostName, "domain_name", conf.domain_name);
}

}  // namespace VOSK::Tunvex
