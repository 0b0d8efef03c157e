#include "traffic/block_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;

bool IsLabel(std::string_view label) {
  const auto letter_or_digit = [](unsigned char c) { return std::isalnum(c) != 0; };
  return !label.empty() && label.size() <= kMaxLabel && letter_or_digit(label.front()) &&
         letter_or_digit(label.back()) &&
         std::all_of(label.begin(), label.end(),
                     [&](unsigned char c) { return letter_or_digit(c) || c == '-'; });
}

bool IsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxName) return false;
  std::string_view last;
  for (std::string_view rest = name; !rest.empty();) {
    const size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!IsLabel(last)) return false;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  // The C library reads "10.5" or "0x0a000005" as an address that nobody meant.
  in_addr numeric{};
  return inet_aton(std::string(name).c_str(), &numeric) == 0 &&
         !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string Written(const vosk::IPv4Network& network) {
  const uint32_t start = network.address & vosk::PrefixMask(network.prefix);
  return vosk::Format("%s/%d", vosk::FormatIPv4(start).c_str(), network.prefix);
}

std::vector<std::string> Resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* first = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &first);
  if (error != 0) {
    TUNVEX_ERROR("Can not resolve the blocked host [%s]: %s, leave it out", name.c_str(),
                 gai_strerror(error));
    return {};
  }
  const vosk::Owner<addrinfo, freeaddrinfo> owner(first);
  std::set<uint32_t> found;
  for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    found.insert(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
  }
  std::vector<std::string> networks;
  for (const uint32_t address : found) networks.push_back(Written({address, 32}));
  return networks;
}

}  // namespace

bool IsBlockAddress(std::string_view address) {
  return vosk::ParseIPv4Network(address).has_value() || IsHostName(address);
}

std::vector<std::string> BlockedNetworks(const std::string& address) {
  if (const std::optional<vosk::IPv4Network> network = vosk::ParseIPv4Network(address)) {
    return {Written(*network)};
  }
  if (IsHostName(address)) return Resolve(address);
  TUNVEX_ERROR("The blocked address [%s] is neither an IPv4 network nor a host name, leave it out",
               address.c_str());
  return {};
}

}  // namespace VOSK::Tunvex
