#include "platform/net/dhcp_server.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/line_file.h"
#include "platform/base/text.h"
#include "platform/core/process.h"

namespace vosk::net {
namespace {

constexpr char kSettingsFile[] = "/etc/dhcpd/interfaces.conf";

void Require(bool condition, const std::string& complaint) {
  if (!condition) throw std::runtime_error(complaint);
}

std::string RangeFile(const std::string& interface) {
  const auto is_plain = [](unsigned char c) {
    return isalnum(c) || c == '-' || c == '_' || c == '.';
  };
  Require(!interface.empty() && interface.size() < IFNAMSIZ &&
              std::all_of(interface.begin(), interface.end(), is_plain),
          "Bad interface name");
  return Format("/etc/dhcpd/dhcpd-%1$s-%1$s0.conf", interface.c_str());
}

bool IsUsable(const DhcpServer::Conf4& conf) {
  return ParseIPv4(conf.range_start) && ParseIPv4(conf.range_end) && ParseIPv4(conf.router) &&
         (conf.dns.empty() || ParseIPv4(conf.dns)) && conf.prefix_length >= 0 &&
         conf.prefix_length <= 32;
}

// The range line leaves the netmask to the interface, because its readers take the fourth field
// for the lease time.
std::string RangeFileText(const std::string& interface, const DhcpServer::Conf4& conf) {
  const std::string tag = interface + "0";
  std::string text = "interface=" + interface + "\n";
  text += Format("dhcp-range=set:%s,%s,%s,%u\n", tag.c_str(), conf.range_start.c_str(),
                 conf.range_end.c_str(), conf.lease_time);
  text += "dhcp-option=tag:" + tag + ",option:router," + conf.router + "\n";
  if (!conf.dns.empty()) text += "dhcp-option=tag:" + tag + ",option:dns-server," + conf.dns + "\n";
  return text;
}

LineFile LoadSettings() {
  std::optional<LineFile> settings = LineFile::LoadOrEmpty(kSettingsFile);
  Require(settings.has_value(), "Cannot read the DHCP settings");
  return std::move(*settings);
}

}  // namespace

std::map<std::string, DhcpServer::Conf4> DhcpServer::List4() const {
  const LineFile settings = LoadSettings();
  std::map<std::string, Conf4> all;
  for (const std::string& interface : settings.Sections()) {
    const auto text = [&](const char* key) { return settings.Get(interface, key).value_or(""); };
    all[interface] = {.enabled = text("enabled") == "yes",
                      .range_start = text("range_start"),
                      .range_end = text("range_end"),
                      .prefix_length = ParseNumber<int>(text("prefix_length")).value_or(0),
                      .router = text("router"),
                      .dns = text("dns"),
                      .lease_time = ParseNumber<uint32_t>(text("lease_time")).value_or(0)};
  }
  return all;
}

void DhcpServer::Set(const std::string& interface, const Conf4& conf) const {
  const std::string range_file = RangeFile(interface);
  Require(!conf.enabled || IsUsable(conf), "Bad DHCP settings");

  const UniqueFd lock = LockDirectoryOf(kSettingsFile);
  LineFile settings = LoadSettings();
  settings.SetSection(interface, {{"enabled", conf.enabled ? "yes" : "no"},
                                  {"range_start", conf.range_start},
                                  {"range_end", conf.range_end},
                                  {"prefix_length", std::to_string(conf.prefix_length)},
                                  {"router", conf.router},
                                  {"dns", conf.dns},
                                  {"lease_time", std::to_string(conf.lease_time)}});
  Require(lock && settings.Save(kSettingsFile), "Cannot write the DHCP settings");
  Require(conf.enabled ? ReplaceFile(range_file, RangeFileText(interface, conf), kPublicFileMode)
                       : RemoveFile(range_file),
          "Cannot write " + range_file);
}

void DhcpServer::Delete(const std::string& interface) const {
  const std::string range_file = RangeFile(interface);
  const UniqueFd lock = LockDirectoryOf(kSettingsFile);
  LineFile settings = LoadSettings();
  settings.RemoveSection(interface);
  Require(lock && settings.Save(kSettingsFile) && RemoveFile(range_file),
          "Cannot remove the DHCP settings");
}

void DhcpServer::Reload() const {
  Require(VKLIBServiceReload("dhcpd") == 0, "The DHCP server did not reload");
}

}  // namespace vosk::net
