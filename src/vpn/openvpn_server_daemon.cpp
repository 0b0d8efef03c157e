#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include <boost/lexical_cast.hpp>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "platform/net/interface.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"
#include "utils/locker.h"
#include "utils/utils.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex {
namespace {

using vosk::LineFile;
using vosk::Match;

constexpr char kDaemonFile[] = TUNVEX_ETC "/openvpn/openvpn.conf";
constexpr const char* kDaemonLock = kOpenVpnLock;

constexpr char kTunnelMask[] = "255.255.255.0";
constexpr char kRouteKey[] = "push \"route ";
constexpr char kDnsKey[] = "push \"dhcp-option DNS ";
constexpr char kIpv6Key[] = "server-ipv6";
constexpr const char* kIpv6Companions[] = {"tun-ipv6", "push tun-ipv6",
                                           "push \"route-ipv6 2000::/3\""};

void Require(bool valid, const char* name, SourceLine where = SourceLine::Here()) {
  if (valid) return;
  WriteLog(where, LOG_ERR, "The value of [%s] is not valid for OpenVPN", name);
  throw InternalErrorException();
}

bool IsIPv6(const std::string& text) {
  in6_addr address{};
  return Fits(Grammar::kWord, text) && inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

template <class Enum>
std::string NamedLine(const char* keyword, int value) {
  Require(EnumMap<Enum>::HasName(static_cast<Enum>(value)), keyword);
  return keyword + (" " + EnumMap<Enum>::ToName(static_cast<Enum>(value)));
}

std::string FirstLan() {
  const std::vector<VKLIB_NET_INTERFACE> lans = vosk::net::InterfacesWithRole(VKLIB_NET_ROLE::kLan);
  return lans.empty() ? "" : lans.front().name;
}

std::optional<VOSK_NET_CARD> FindWiredCard(const char* name) {
  const int count = VOSKNetEnumCard(VKLIB_NET_WIRED);
  for (int index = 0; index < count; ++index) {
    VOSK_NET_CARD card{};
    const int result = VOSKNetGetCard1(index, &card);
    if (result < 0) TUNVEX_ERROR("Fail to get wired info.");
    if (result > 0 && strcmp(card.name, name) == 0) return card;
  }
  return std::nullopt;
}

// The line's first word is its keyword, which matches whole: "auth" is not "auth-user-pass-verify".
void Put(LineFile& file, const std::string& line) {
  file.SetLine(line.substr(0, line.find(' ')), Match::kWord, line);
}

void PutRoutes(LineFile& file, const std::string& tunnel_route, const std::string& lan_route) {
  // These two are ours; any further route is the administrator's.
  file.RemoveLine(kRouteKey, Match::kPrefix);
  file.RemoveLine(kRouteKey, Match::kPrefix);
  file.AddLine(kRouteKey + tunnel_route + '"');
  if (!lan_route.empty()) file.AddLine(kRouteKey + lan_route + '"');
}

void PutCompression(LineFile& file, bool on) {
  if (!on) {
    file.RemoveLine("comp-lzo", Match::kWord);
  } else if (!file.FindLine("comp-lzo", Match::kWord)) {
    file.AddLine("comp-lzo");
  }
}

void PutIpv6(LineFile& file, bool on, const std::string& prefix) {
  if (!on) {
    file.RemoveLine(kIpv6Key, Match::kWord);
    for (const char* line : kIpv6Companions) file.RemoveLine(line, Match::kWord);
    return;
  }
  const bool was_on = file.FindLine(kIpv6Key, Match::kWord).has_value();
  Put(file, vosk::Format("%s %s/64", kIpv6Key, prefix.c_str()));
  if (was_on) return;
  for (const char* line : kIpv6Companions) file.SetLine(line, Match::kWord, line);
}

std::string RequiredLine(const LineFile& file, const char* key, Match match = Match::kWord) {
  const std::optional<std::string> line = file.FindLine(key, match);
  if (line) return std::string(vosk::Trim(*line));
  TUNVEX_THROW(FileOperationException(), "Failed to get line [%s] in [%s]", key, kDaemonFile);
}

// The word after the keyword.
std::string ArgumentOf(std::string_view line) {
  const std::vector<std::string_view> words = vosk::SplitWords(line);
  return std::string(words.size() > 1 ? words[1] : "");
}

std::optional<int> FindMssfix(const LineFile& file) {
  const std::optional<std::string> line = file.FindLine("mssfix", Match::kWord);
  int value = 0;
  if (line && boost::conversion::try_lexical_convert(ArgumentOf(*line), value)) return value;
  return std::nullopt;
}

// Reads the file again under the lock, so as not to undo a save that ran in between.
int RepairMssfix(int fallback) {
  Locker lock(kDaemonLock);
  lock.ExLock();
  LineFile file = FileUtils::Load(kDaemonFile);
  const int value = FindMssfix(file).value_or(fallback);
  Put(file, vosk::Format("mssfix %d", value));
  FileUtils::Save(file, kDaemonFile);
  return value;
}

void ReadIpv6Prefix(const LineFile& file, std::string& prefix) {
  const std::string line = RequiredLine(file, kIpv6Key);
  const std::string network = ArgumentOf(line);
  if (network.empty()) {
    TUNVEX_ERROR("Line [%s] empty ?", line.c_str());
    TUNVEX_ERROR("Failed to get prefix");
    return;
  }
  prefix = network.substr(0, network.find('/'));
}

std::string ReadDns(const LineFile& file) {
  std::string dns = RequiredLine(file, kDnsKey, Match::kPrefix).erase(0, strlen(kDnsKey));
  return dns.substr(0, dns.find('"'));
}

}  // namespace

void OpenVPNServer::CheckTransport() const {
  Require(protocol == TUNVEX_PROTOCOL_UDP || protocol == TUNVEX_PROTOCOL_TCP, "protocol");
  Require(Utils::IsValidPort(port), "port");
}

void OpenVPNServer::CheckVPNSettings() const {
  CheckTransport();
  // The daemon does not start with fewer than one.
  Require(client_num >= 1, "client_num");
}

void OpenVPNServer::CheckDaemonSettings() const {
  CheckVPNSettings();
  CipherLine();
  AuthLine();
  RequireFits(Grammar::kIPv4, "server_ip", server_ip);
  if (custom_dns) Require(dns.empty() || Fits(Grammar::kIPv4, dns) || IsIPv6(dns), "dns");
  if (enable_ipv6) Require(IsIPv6(ipv6_prefix), "ipv6_prefix");
}

std::string OpenVPNServer::CipherLine() const {
  return NamedLine<TUNVEX_ENCRYPTION_TYPE>("cipher", encryption);
}

std::string OpenVPNServer::AuthLine() const {
  return NamedLine<TUNVEX_AUTHENTICATION_TYPE>("auth", authentication);
}

// "NETWORK MASK", or nothing when there is no network to publish.
std::string OpenVPNServer::LanRoute() const {
  const std::string interface = route_interface.empty() ? FirstLan() : route_interface;
  char network[INET_ADDRSTRLEN] = "";
  char mask[INET_ADDRSTRLEN] = "";
  const bool found = GetRouteIpMask(interface.c_str(), network, sizeof network, mask, sizeof mask);
  return found && network[0] != '\0' ? vosk::Format("%s %s", network, mask) : "";
}

bool OpenVPNServer::GetRouteIpMask(const char* ifname, char* ip, int ip_size, char* mask,
                                   int mask_size) const {
  const std::optional<VOSK_NET_CARD> card = FindWiredCard(ifname);
  if (!card) return false;
  char network[INET_ADDRSTRLEN] = "";
  try {
    Utils::GetMaskingIP(card->address.ip, card->address.mask, network);
  } catch (const TunvexException&) {
    TUNVEX_ERROR("Fail to mask ip[%s].", card->address.ip);
  }
  snprintf(ip, ip_size, "%s", network);
  snprintf(mask, mask_size, "%s", card->address.mask);
  return true;
}

void OpenVPNServer::SaveDaemonConfig() const {
  CheckDaemonSettings();
  Locker lock(kDaemonLock);
  lock.ExLock();
  LineFile file = FileUtils::Load(kDaemonFile);

  const std::string tunnel_network = server_ip + " " + kTunnelMask;
  Put(file, "server " + tunnel_network);
  PutRoutes(file, tunnel_network, push_route ? LanRoute() : "");
  Put(file, vosk::Format("max-clients %d", client_num));
  Put(file, vosk::Format("port %d", port));
  Put(file, vosk::Format("mssfix %d", mssfix));
  Put(file, protocol == TUNVEX_PROTOCOL_UDP ? "proto udp6" : "proto tcp6-server");
  Put(file, CipherLine());
  Put(file, AuthLine());
  PutCompression(file, compressed);
  PutIpv6(file, enable_ipv6, ipv6_prefix);
  file.SetLine(kDnsKey, Match::kPrefix, kDnsKey + ClientDns() + '"');
  FileUtils::Save(file, kDaemonFile);
}

void OpenVPNServer::LoadDaemonConfig() {
  const LineFile file = FileUtils::Load(kDaemonFile);
  const auto value_of = [&](const char* key) { return ArgumentOf(RequiredLine(file, key)); };

  server_ip = value_of("server");
  port = boost::lexical_cast<int>(value_of("port"));
  protocol = value_of("proto").starts_with("udp") ? TUNVEX_PROTOCOL_UDP : TUNVEX_PROTOCOL_TCP;
  encryption = EnumMap<TUNVEX_ENCRYPTION_TYPE>::ToValue(value_of("cipher"));
  authentication = EnumMap<TUNVEX_AUTHENTICATION_TYPE>::ToValue(value_of("auth"));
  compressed = file.FindLine("comp-lzo", Match::kWord).has_value();
  const std::optional<int> stored_mssfix = FindMssfix(file);
  mssfix = stored_mssfix ? *stored_mssfix : RepairMssfix(kDefaultMssfix);
  if (enable_ipv6) ReadIpv6Prefix(file, ipv6_prefix);
  dns = ReadDns(file);
}

}  // namespace VOSK::Tunvex
