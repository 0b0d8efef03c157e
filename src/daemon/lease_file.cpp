#include "daemon/lease_file.h"

#include "include/log.h"
#include "include/paths.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/json.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kLeaseFile[] = TUNVEX_ETC "/tunvex_lease.conf";

std::optional<MacAddress> ParseMac(std::string_view text) {
  MacAddress mac;
  const std::vector<std::string_view> fields = vosk::Split(text, ':');
  if (fields.size() != mac.size()) return std::nullopt;
  for (size_t i = 0; i < mac.size(); ++i) {
    const std::optional<uint8_t> byte = vosk::ParseNumber<uint8_t>(fields[i], 16);
    if (!byte) return std::nullopt;
    mac[i] = *byte;
  }
  return mac;
}

Json::Value ReadDocument() {
  Json::Value document;
  Utils::ReadJsonDataFromFile(kLeaseFile, document);
  if (!document.isObject()) document = Json::objectValue;
  return document;
}

void SetEntry(Json::Value& document, const DhcpLease& lease) {
  Json::Value entry;
  entry["server_ip"] = vosk::FormatIPv4(lease.server_ip);
  entry["client_mac"] = Utils::MacToString(lease.mac.data());
  entry["vpn_type"] = lease.vpn_type;
  document[vosk::FormatIPv4(lease.client_ip)] = std::move(entry);
}

// One member of the file, without times. Nothing for one that is malformed.
std::optional<DhcpLease> ParseLeaseFileEntry(const std::string& key, const Json::Value& entry) {
  std::string server_text;
  std::string mac_text;
  TakeMember(entry, "server_ip", server_text);
  TakeMember(entry, "client_mac", mac_text);
  const std::optional<uint32_t> client = vosk::ParseIPv4(key);
  const std::optional<uint32_t> server = vosk::ParseIPv4(server_text);
  const std::optional<MacAddress> mac = ParseMac(mac_text);
  const Json::Value& type = Member(entry, "vpn_type");
  if (!client || !server || !mac || !type.isUInt()) return std::nullopt;
  return DhcpLease{
      .vpn_type = type.asUInt(), .client_ip = *client, .server_ip = *server, .mac = *mac};
}

}  // namespace

std::vector<DhcpLease> ReadLeaseFile() {
  const Json::Value document = ReadDocument();
  std::vector<DhcpLease> leases;
  for (const std::string& key : document.getMemberNames()) {
    if (const std::optional<DhcpLease> lease = ParseLeaseFileEntry(key, document[key])) {
      leases.push_back(*lease);
    } else {
      TUNVEX_ERROR("Failed to translate ip: skipping the lease of [%s]", key.c_str());
    }
  }
  return leases;
}

void WriteLeaseFile(const std::vector<DhcpLease>& leases) {
  Json::Value document = Json::objectValue;
  for (const DhcpLease& lease : leases) SetEntry(document, lease);
  Utils::WriteJsonDataToFile(kLeaseFile, document);
}

void WriteLeaseFileEntry(const DhcpLease& lease) {
  Json::Value document = ReadDocument();
  SetEntry(document, lease);
  Utils::WriteJsonDataToFile(kLeaseFile, document);
}

void RemoveLeaseFileEntry(const DhcpLease& lease) {
  Json::Value document = ReadDocument();
  document.removeMember(vosk::FormatIPv4(lease.client_ip));
  Utils::WriteJsonDataToFile(kLeaseFile, document);
}

}  // namespace VOSK::Tunvex
