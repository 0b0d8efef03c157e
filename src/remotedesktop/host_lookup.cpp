#include "remotedesktop/host_lookup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cerrno>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {
namespace {

using Found = std::optional<std::set<HostAddress>>;

using vosk::IPv4Network;

constexpr uint32_t kAnyAddress = 0;
constexpr IPv4Network kLoopback{0x7f000000, 8};
constexpr HostAddress kIPv6Any = {};
constexpr HostAddress kIPv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The addresses at which the device itself answers, read anew for each decision, since the
// interfaces come and go with the tunnels and the WAN's leases.
class Device {
 public:
  Device() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) {
      TUNVEX_ERROR("Failed to list the addresses of the interfaces: %d", errno);
      return;
    }
    const vosk::Owner<ifaddrs, freeifaddrs> owner(first);
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
      if (const std::optional<HostAddress> address = HostAddressOf(entry->ifa_addr)) {
        interfaces_.insert(*address);
      }
    }
  }

  bool IsOwn(const HostAddress& address) const {
    const std::optional<uint32_t> v4 = IPv4Of(address);
    return address == kIPv6Any || address == kIPv6Loopback || interfaces_.contains(address) ||
           (v4 && (*v4 == kAnyAddress || kLoopback.Contains(*v4)));
  }

  // Whether the network holds one of the device's addresses, and so blocks them all.
  bool IsReachedBy(const IPv4Network& network) const {
    const int prefix = std::min(network.prefix, kLoopback.prefix);
    return network.Contains(kAnyAddress) ||
           ((network.address ^ kLoopback.address) & vosk::PrefixMask(prefix)) == 0 ||
           std::any_of(interfaces_.begin(), interfaces_.end(), [&](const HostAddress& own) {
             const std::optional<uint32_t> v4 = IPv4Of(own);
             return v4 && network.Contains(*v4);
           });
  }

  bool Covers(const IPv4Network& blocked, const HostAddress& address) const {
    const std::optional<uint32_t> v4 = IPv4Of(address);
    return (v4 && blocked.Contains(*v4)) || (IsOwn(address) && IsReachedBy(blocked));
  }

 private:
  std::set<HostAddress> interfaces_;
};

std::string Canonical(const std::string& host) {
  std::string name = vosk::ToLower(host);
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// An entry with a prefix is a network, and never a name: the firewall reads it so.
bool IsNetwork(const std::string& entry) { return entry.find('/') != std::string::npos; }

// The addresses that an entry stands for without a lookup. Nothing for a name, and for a network
// that cannot be read, which matches its own spelling only.
std::optional<IPv4Network> NetworkOf(const std::string& entry) {
  if (IsNetwork(entry)) return vosk::ParseIPv4Network(entry);
  const std::optional<HostAddress> address = HostLookup::ReadNumeric(entry);
  if (!address) return std::nullopt;
  // The firewall takes IPv4 alone; IPv6's own addresses of the device stand for the IPv4 ones.
  if (*address == kIPv6Loopback) return IPv4Network{kLoopback.address + 1};
  if (*address == kIPv6Any) return IPv4Network{kAnyAddress};
  const std::optional<uint32_t> v4 = IPv4Of(*address);
  return v4 ? std::optional(IPv4Network{*v4}) : std::nullopt;
}

bool IsNumeric(const std::string& entry) { return HostLookup::ReadNumeric(entry).has_value(); }

bool IsName(const std::string& entry) { return !IsNetwork(entry) && !IsNumeric(entry); }

// What the entries stand for, with the names' addresses as found by `deadline`. Nothing when one
// of them is not known by then.
std::optional<std::vector<IPv4Network>> BlockedNetworks(const std::vector<std::string>& blocked,
                                                        Clock::TimePoint deadline) {
  std::vector<HostLookup> lookups;
  std::vector<IPv4Network> networks;
  for (const std::string& entry : blocked) {
    if (IsName(entry)) lookups.emplace_back(entry);
    if (const std::optional<IPv4Network> network = NetworkOf(entry)) networks.push_back(*network);
  }
  for (const HostLookup& lookup : lookups) {
    const Found addresses = lookup.Addresses(deadline);
    if (!addresses) return std::nullopt;
    for (const HostAddress& address : *addresses) {
      if (const std::optional<uint32_t> v4 = IPv4Of(address)) networks.push_back({*v4});
    }
  }
  return networks;
}

}  // namespace

struct HostLookup::State {
  // Empty for a host that is read without a lookup.
  std::string name;
  Found addresses;
  // A decision takes what the name server says from now on, not an earlier answer.
  Clock::TimePoint since;
};

HostLookup::HostLookup(const std::string& host) : state_(std::make_shared<State>()) {
  if (const std::optional<HostAddress> numeric = ReadNumeric(host); numeric || host.empty()) {
    if (numeric) state_->addresses = std::set{*numeric};
    return;
  }
  state_->name = host;
  state_->since = NameLookups::Now();
  // Only starts the lookup: the deadline has passed.
  (void)NameLookups::Shared().LookSince(host, state_->since, Clock::Get().Steady());
}

Found HostLookup::Addresses(Clock::TimePoint deadline) const {
  if (state_->name.empty()) return state_->addresses;
  return NameLookups::Shared().LookSince(state_->name, state_->since, deadline).addresses;
}

std::optional<HostAddress> HostLookup::ReadNumeric(const std::string& host) {
  return ReadNumericAddress(host);
}

namespace {

bool IsAnyCovered(const std::set<HostAddress>& addresses, const std::vector<IPv4Network>& networks,
                  const Device& device) {
  return std::any_of(addresses.begin(), addresses.end(), [&](const HostAddress& address) {
    return std::any_of(networks.begin(), networks.end(),
                       [&](const IPv4Network& network) { return device.Covers(network, address); });
  });
}

// An IPv4 address in its dotted form, which every peer reads alike.
std::string NumericText(const HostAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (const std::optional<uint32_t> v4 = IPv4Of(address)) {
    const in_addr network_order{htonl(*v4)};
    return inet_ntop(AF_INET, &network_order, text, sizeof text);
  }
  return inet_ntop(AF_INET6, address.data(), text, sizeof text);
}

bool IsSpelledAsOneOf(const std::string& host, const std::vector<std::string>& blocked,
                      const Device& device) {
  const std::string name = Canonical(host);
  const std::optional<HostAddress> address = HostLookup::ReadNumeric(host);
  return std::any_of(blocked.begin(), blocked.end(), [&](const std::string& entry) {
    const std::optional<IPv4Network> network = address ? NetworkOf(entry) : std::nullopt;
    return Canonical(entry) == name || (network && device.Covers(*network, *address));
  });
}

}  // namespace

bool IsSpelledAsOneOf(const std::string& host, const std::vector<std::string>& blocked) {
  return IsSpelledAsOneOf(host, blocked, Device());
}

bool IsBlockedHost(const std::string& host, const std::vector<std::string>& blocked,
                   Clock::TimePoint deadline) {
  if (blocked.empty()) return false;
  const Device device;
  if (IsSpelledAsOneOf(host, blocked, device)) return true;

  const HostLookup target(host);
  const std::optional<std::vector<IPv4Network>> networks = BlockedNetworks(blocked, deadline);
  const Found addresses = target.Addresses(deadline);
  if (!addresses) {
    TUNVEX_ERROR("Failed to resolve ip of [%s]", host.c_str());
    return true;
  }
  return !networks || IsAnyCovered(*addresses, *networks, device);
}

std::optional<std::string> CheckedAddress(const std::string& host,
                                          const std::vector<std::string>& blocked,
                                          Clock::TimePoint deadline) {
  // The resolver would read a name only as far as a NUL.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  const Device device;
  if (IsSpelledAsOneOf(host, blocked, device)) return std::nullopt;
  const HostLookup target(host);
  const std::optional<std::vector<IPv4Network>> networks = BlockedNetworks(blocked, deadline);
  const Found addresses = target.Addresses(deadline);
  if (!addresses || addresses->empty()) {
    TUNVEX_ERROR("Failed to resolve ip of [%s]", host.c_str());
    return std::nullopt;
  }
  if (!networks || IsAnyCovered(*addresses, *networks, device)) return std::nullopt;
  return NumericText(*addresses->begin());
}

}  // namespace VOSK::Tunvex
