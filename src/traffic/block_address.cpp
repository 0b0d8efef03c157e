#include "traffic/block_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "include/log.h"
#include "platform/base/ipv4.h"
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

}  // namespace

bool IsBlockAddress(std::string_view address) {
  return vosk::ParseIPv4Network(address).has_value() || IsHostName(address);
}

BlockNames::BlockNames(std::function<void()> on_change)
    : lookups_("blocked host", std::move(on_change)) {}

std::map<std::string, std::vector<std::string>> BlockNames::NetworksOf(
    const std::vector<std::string>& addresses, Clock::TimePoint deadline) {
  std::map<std::string, std::vector<std::string>> networks;
  std::vector<std::string> names;
  for (const std::string& address : addresses) {
    if (networks.contains(address)) continue;
    if (const std::optional<vosk::IPv4Network> network = vosk::ParseIPv4Network(address)) {
      networks[address] = {Written(*network)};
      continue;
    }
    networks[address] = {};
    if (IsHostName(address)) {
      names.push_back(address);
    } else {
      TUNVEX_ERROR(
          "The blocked address [%s] is neither an IPv4 network nor a host name, leave it out",
          address.c_str());
    }
  }
  const Clock::Duration bound =
      std::chrono::ceil<Clock::Duration>(deadline - Clock::Get().Steady());
  for (const auto& [name, known] : lookups_.Look(names, deadline)) {
    std::vector<std::string>& written = networks[name];
    for (const HostAddress& address : known.addresses.value_or(std::set<HostAddress>())) {
      if (const std::optional<uint32_t> v4 = IPv4Of(address)) written.push_back(Written({*v4, 32}));
    }
    if (!known.asked_for) continue;
    if (written.empty()) {
      TUNVEX_ERROR("The blocked host [%s] has no address yet: block it once its lookup answers",
                   name.c_str());
    } else if (bound > Clock::Duration(0) && *known.asked_for >= bound) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(*known.asked_for);
      TUNVEX_ERROR(
          "The lookup of the blocked host [%s] has not answered for %ld s, keep its %zu latest "
          "addresses",
          name.c_str(), static_cast<long>(waited.count()), written.size());
    }
  }
  return networks;
}

}  // namespace VOSK::Tunvex
