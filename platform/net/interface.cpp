#include "platform/net/interface.h"

#include <ifaddrs.h>
#include <netdb.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "platform/core/error.h"

namespace {

constexpr char kResolverSettings[] = "/etc/resolv.conf";
constexpr int kMaxInterfaces = 128;

uint32_t NumberOf(const sockaddr* ipv4) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(ipv4)->sin_addr.s_addr);
}

template <size_t Size>
bool FormatAddress(const sockaddr* address, char (&text)[Size]) {
  const socklen_t length =
      address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return getnameinfo(address, length, text, Size, nullptr, 0, NI_NUMERICHOST) == 0;
}

std::optional<std::vector<VKLIB_NET_INTERFACE>> ReadInterfaces() {
  std::vector<VKLIB_NET_INTERFACE> list(kMaxInterfaces);
  const int count = VKLIBNetGetInterfaceInfo(list.data(), kMaxInterfaces, VKLIB_NET_ALL);
  if (count < 0) return std::nullopt;
  list.resize(count);
  return list;
}

std::vector<VKLIB_NET_INTERFACE> PppoeLinks() {
  return vosk::net::InterfacesWithRole(VKLIB_NET_ROLE::kPppoe);
}

std::string_view FirstNameServer(std::string_view settings) {
  for (const std::string_view line : vosk::SplitLines(settings)) {
    const std::vector<std::string_view> words = vosk::SplitWords(line);
    if (words.size() < 2 || words[0] != "nameserver" || words[1].starts_with("127.")) continue;
    if (vosk::ParseIPv4(std::string(words[1]))) return words[1];
  }
  return "";
}

}  // namespace

std::vector<VKLIB_NET_INTERFACE> vosk::net::RequireInterfaces() {
  std::optional<std::vector<VKLIB_NET_INTERFACE>> list = ReadInterfaces();
  if (!list) throw std::runtime_error("Cannot read the network settings");
  return std::move(*list);
}

std::vector<VKLIB_NET_INTERFACE> vosk::net::InterfacesWithRole(VKLIB_NET_ROLE role) {
  auto list = ReadInterfaces().value_or(std::vector<VKLIB_NET_INTERFACE>());
  std::erase_if(list, [&](const VKLIB_NET_INTERFACE& entry) { return entry.role != role; });
  return list;
}

std::vector<std::pair<std::string, int>> vosk::net::utils::IPAddress::GetIPv4Address(
    const std::string& interface) {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return {};
  const Owner<ifaddrs, freeifaddrs> owner(first);

  std::vector<std::pair<std::string, int>> addresses;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
        entry->ifa_name == interface) {
      addresses.emplace_back(FormatIPv4(NumberOf(entry->ifa_addr)),
                             std::popcount(NumberOf(entry->ifa_netmask)));
    }
  }
  return addresses;
}

int VOSKNetIFGetInfo(const char* name, VOSK_NET_IF_INFO* info) {
  const auto addresses = vosk::net::utils::IPAddress::GetIPv4Address(name);
  if (addresses.empty()) return VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
  const auto& [ip, prefix_length] = addresses.front();
  const std::string mask = vosk::FormatIPv4(vosk::PrefixMask(prefix_length));
  const bool fits = vosk::CopyToBuffer(ip, info->ip, sizeof info->ip) &&
                    vosk::CopyToBuffer(mask, info->mask, sizeof info->mask);
  return fits ? 0 : VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
}

int VOSKNetEnumCard(int kind) {
  std::vector<VKLIB_NET_INTERFACE> list(kMaxInterfaces);
  return VKLIBNetGetInterfaceInfo(list.data(), kMaxInterfaces, kind);
}

int VOSKNetGetCard1(int index, VOSK_NET_CARD* card) {
  std::vector<VKLIB_NET_INTERFACE> list(kMaxInterfaces);
  const int count = VKLIBNetGetInterfaceInfo(list.data(), kMaxInterfaces, VKLIB_NET_WIRED);
  if (count < 0) return -1;
  if (index < 0 || index >= count) return 0;
  memcpy(card->name, list[index].name, sizeof card->name);
  if (VOSKNetIFGetInfo(card->name, &card->address) < 0) card->address = {};
  return 1;
}

std::vector<int> VOSKPPPoEServIds() {
  std::vector<int> ids;
  for (const VKLIB_NET_INTERFACE& link : PppoeLinks()) ids.push_back(link.number);
  return ids;
}

int VOSKPPPoEIntfGet(char* name, int size, int service_id) {
  for (const VKLIB_NET_INTERFACE& link : PppoeLinks()) {
    if (link.number == service_id && vosk::CopyToBuffer(link.name, name, size)) return 0;
  }
  return VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
}

int VOSKPPPoEGetNetInfo(char* ip, char* mask, int size, int service_id) {
  char name[IFNAMSIZ];
  VOSK_NET_IF_INFO info{};
  if (VOSKPPPoEIntfGet(name, sizeof name, service_id) < 0) return -1;
  if (VOSKNetIFGetInfo(name, &info) < 0) return -1;
  const bool fits =
      vosk::CopyToBuffer(info.ip, ip, size) && vosk::CopyToBuffer(info.mask, mask, size);
  return fits ? 0 : VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
}

int VOSKPPPoEInterfaceToServiceID(const char* name) {
  for (const VKLIB_NET_INTERFACE& link : PppoeLinks()) {
    if (strcmp(link.name, name) == 0) return link.number;
  }
  return 0;
}

int VOSKNetDNSGet(char* buffer, int size) {
  const std::optional<std::string> settings = vosk::ReadFile(kResolverSettings);
  if (!settings) return VKLIB_FAILURE(VKLIB_ERR_READ);
  const bool fits = vosk::CopyToBuffer(FirstNameServer(*settings), buffer, size);
  return fits ? 0 : VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
}

int VOSKNetLookupIP(const char* host, VOSK_NET_HOST_ADDRESS* records, int capacity) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* first = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &first) != 0) return VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
  const vosk::Owner<addrinfo, freeaddrinfo> owner(first);

  int count = 0;
  for (const addrinfo* entry = first; entry != nullptr && count < capacity;
       entry = entry->ai_next) {
    records[count].family = entry->ai_family;
    if (FormatAddress(entry->ai_addr, records[count].text)) ++count;
  }
  return count;
}
