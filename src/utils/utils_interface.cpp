#include <algorithm>

#include "include/exception.h"
#include "platform/base/text.h"
#include "platform/net/interface.h"
#include "platform/net/net_client.h"
#include "utils/program.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kIfconfig[] = "/sbin/ifconfig";
constexpr int kMaxInterfaces = 128;
constexpr int kMaxHostAddresses = 20;

std::optional<VOSK_NET_IF_INFO> AddressOf(const char* interface) {
  VOSK_NET_IF_INFO info{};
  if (VOSKNetIFGetInfo(interface, &info) >= 0) return info;
  TUNVEX_LOG(LOG_INFO, "Fail to get interface [%s] info.", interface);
  return std::nullopt;
}

bool Overlap(const std::string& ip, const std::string& mask, const VOSK_NET_IF_INFO& other) {
  int bits = 0;
  int other_bits = 0;
  Utils::ConvertNetmaskToCIDRbits(mask.c_str(), bits);
  Utils::ConvertNetmaskToCIDRbits(other.mask, other_bits);
  const int shorter = std::min(bits, other_bits);
  return Utils::GenCIDR(ip, shorter) == Utils::GenCIDR(other.ip, shorter);
}

using Uplinks = std::vector<std::pair<std::string, VOSK_NET_IF_INFO>>;

// A link that is a gateway as well is listed once.
void AddPppoeLinks(Uplinks& uplinks) {
  for (const int id : VOSKPPPoEServIds()) {
    VOSK_NET_IF_INFO info{};
    char name[IFNAMSIZ];
    if (VOSKPPPoEGetNetInfo(info.ip, info.mask, sizeof info.ip, id) != 0) continue;
    if (VOSKPPPoEIntfGet(name, sizeof name, id) < 0) {
      TUNVEX_LOG(LOG_INFO, "Failed to get PPPoE interface");
    } else if (std::none_of(uplinks.begin(), uplinks.end(),
                            [&](const auto& uplink) { return uplink.first == name; })) {
      uplinks.emplace_back(name, info);
    }
  }
}

}  // namespace

bool Utils::CheckCIDRConflict(std::string ip, std::string mask, std::string& conflict) {
  VKLIB_NET_INTERFACE wired[kMaxInterfaces];
  const int count = VKLIBNetGetInterfaceInfo(wired, kMaxInterfaces, VKLIB_NET_WIRED);
  for (int i = 0; i < count; ++i) {
    const std::optional<VOSK_NET_IF_INFO> info = AddressOf(wired[i].name);
    if (info && Overlap(ip, mask, *info)) {
      conflict = wired[i].name;
      return true;
    }
  }
  return false;
}

bool Utils::ResolveIP(const std::string& host, std::string& ip) {
  if (host.empty()) {
    TUNVEX_ERROR("ResolveIP Input Empty");
    return false;
  }
  VOSK_NET_HOST_ADDRESS records[kMaxHostAddresses];
  const int count = VOSKNetLookupIP(host.c_str(), records, kMaxHostAddresses);
  for (int i = 0; i < count; ++i) {
    if (records[i].family != AF_INET) continue;
    ip = records[i].text;
    return true;
  }
  TUNVEX_ERROR("Failed to resolve ip of [%s]", host.c_str());
  return false;
}

std::set<std::string> Utils::GetGatewayList() {
  Json::Value request;
  Json::Value gateways;
  request["type"] = "GTYPE_V4";
  if (vosk::net::dbus::NetClient().GetGatewayListData(request, gateways) < 0) {
    TUNVEX_LOG(LOG_INFO, "Failed to GetGatewayListData V4");
    return {};
  }
  std::set<std::string> names;
  for (const Json::Value& gateway : gateways) names.insert(gateway["ifname"].asString());
  return names;
}

std::string Utils::GetIPv4DefaultIf() {
  const vosk::net::dbus::NetClient client;
  Json::Value reply;
  if (client.GetLoadBalanceData(reply) < 0) {
    TUNVEX_THROW(InternalErrorException(), "Fail to get connection status");
  }
  const std::string balanced = reply["lb_route_ifnames"].asString();
  if (!balanced.empty()) return balanced.substr(0, balanced.find('/'));

  if (client.GetConnectionStatus(reply) < 0) {
    TUNVEX_THROW(InternalErrorException(), "Fail to get connection status");
  }
  if (!reply.isMember("ipv4"))
    throw InternalErrorException("No interface name in connection status");
  return reply["ipv4"]["ifname"].asString();
}

void Utils::EnumInterface(Json::Value& list) {
  const std::string default_interface = GetIPv4DefaultIf();
  Uplinks uplinks;
  for (const std::string& name : GetGatewayList()) {
    if (const auto info = AddressOf(name.c_str())) uplinks.emplace_back(name, *info);
  }
  AddPppoeLinks(uplinks);

  bool has_default = false;
  for (const auto& [name, info] : uplinks) {
    Json::Value& entry = list.append(Json::objectValue);
    entry["interface_name"] = name;
    entry["ip"] = info.ip;
    entry["mask"] = info.mask;
    entry["is_default_iface"] = name == default_interface;
    has_default |= name == default_interface;
  }
  if (!has_default && !list.empty()) list[0]["is_default_iface"] = true;
}

std::string Utils::ParserIfconfigPPP(const std::string& address) {
  const std::optional<ProgramOutput> output = ReadProgram(kListingLimit, kIfconfig);
  if (!output || output->status != 0) TUNVEX_THROW(TunvexException(), "Can not read ifconfig");
  return FindPPPInterface(output->text, address);
}

// A block begins with an unindented line. An address is a word of its own in net-tools' listing
// ("destination 10.0.0.1"), and follows a label in busybox's ("P-t-P:10.0.0.1").
std::string Utils::FindPPPInterface(std::string_view ifconfig_output, std::string_view address) {
  std::string_view interface;
  for (const std::string_view line : vosk::SplitLines(ifconfig_output)) {
    const std::vector<std::string_view> words = vosk::SplitWords(line);
    if (words.empty()) continue;
    if (line.starts_with(words[0])) {
      interface = words[0].substr(0, words[0].size() - words[0].ends_with(':'));
      continue;
    }
    if (!interface.starts_with("ppp") || words[0] != "inet") continue;
    for (const std::string_view word : words) {
      if (word.substr(word.find(':') + 1) == address) return std::string(interface);
    }
  }
  return "";
}

}  // namespace VOSK::Tunvex
