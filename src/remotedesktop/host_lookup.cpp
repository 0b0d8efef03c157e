#include "remotedesktop/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {
namespace {

using Found = std::optional<std::set<uint32_t>>;

using vosk::IPv4Network;

constexpr uint32_t kAnyAddress = 0;
constexpr IPv4Network kLoopback{0x7f000000, 8};

// A v4-mapped IPv6 address reaches the IPv4 host behind it, and the IPv6 loopback and unspecified
// addresses reach the device as their IPv4 counterparts do.
std::optional<uint32_t> IPv4Of(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (address->sa_family != AF_INET6) return std::nullopt;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return kLoopback.address + 1;
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return kAnyAddress;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
  uint32_t v4 = 0;
  std::copy_n(v6.s6_addr + 12, sizeof v4, reinterpret_cast<uint8_t*>(&v4));
  return ntohl(v4);
}

// As guacd asks: any family, for a stream.
Found Resolve(const std::string& host, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* first = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &first);
  if (error == EAI_NONAME || error == EAI_NODATA) return std::set<uint32_t>();
  if (error != 0) return std::nullopt;
  const vosk::Owner<addrinfo, freeaddrinfo> owner(first);
  std::set<uint32_t> found;
  for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    if (const std::optional<uint32_t> v4 = IPv4Of(entry->ai_addr)) found.insert(*v4);
  }
  return found;
}

std::string Canonical(const std::string& host) {
  std::string name = vosk::ToLower(host);
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// The device answers at each of these, so that blocking one of them blocks them all.
bool IsOwnAddress(uint32_t address) {
  return address == kAnyAddress || kLoopback.Contains(address);
}

bool ReachesTheDevice(const IPv4Network& network) {
  const int prefix = std::min(network.prefix, kLoopback.prefix);
  return network.Contains(kAnyAddress) ||
         ((network.address ^ kLoopback.address) & vosk::PrefixMask(prefix)) == 0;
}

bool Covers(const IPv4Network& blocked, uint32_t address) {
  return blocked.Contains(address) || (IsOwnAddress(address) && ReachesTheDevice(blocked));
}

// An entry with a prefix is a network, and never a name: the firewall reads it so.
bool IsNetwork(const std::string& entry) { return entry.find('/') != std::string::npos; }

// The addresses that an entry stands for without a lookup. Nothing for a name, and for a network
// that cannot be read, which matches its own spelling only.
std::optional<IPv4Network> NetworkOf(const std::string& entry) {
  if (IsNetwork(entry)) return vosk::ParseIPv4Network(entry);
  const std::optional<uint32_t> address = HostLookup::ReadNumeric(entry);
  return address ? std::optional(IPv4Network{*address}) : std::nullopt;
}

bool IsName(const std::string& entry) { return !IsNetwork(entry) && !NetworkOf(entry); }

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
    for (const uint32_t address : *addresses) networks.push_back({address});
  }
  return networks;
}

}  // namespace

struct HostLookup::State {
  std::mutex mutex;
  Found addresses;
  const vosk::UniqueFd done{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

HostLookup::HostLookup(const std::string& host) : state_(std::make_shared<State>()) {
  if (!state_->done) throw RemoteDesktopException("Create event descriptor failed.");
  if (const std::optional<uint32_t> numeric = ReadNumeric(host); numeric || host.empty()) {
    if (numeric) state_->addresses = std::set{*numeric};
    eventfd_write(state_->done.Get(), 1);
    return;
  }
  // The resolver's own time-outs may outlast the waiter, which must not wait for them.
  std::thread([state = state_, host] {
    Found found = Resolve(host, 0);
    const std::lock_guard lock(state->mutex);
    state->addresses = std::move(found);
    eventfd_write(state->done.Get(), 1);
  }).detach();
}

Found HostLookup::Addresses(Clock::TimePoint deadline) const {
  if (!Clock::Get().WaitFor(state_->done.Get(), POLLIN, deadline)) return std::nullopt;
  const std::lock_guard lock(state_->mutex);
  return state_->addresses;
}

std::optional<uint32_t> HostLookup::ReadNumeric(const std::string& host) {
  const Found numeric = Resolve(host, AI_NUMERICHOST);
  if (!numeric || numeric->size() != 1) return std::nullopt;
  return *numeric->begin();
}

bool IsSpelledAsOneOf(const std::string& host, const std::vector<std::string>& blocked) {
  const std::string name = Canonical(host);
  const std::optional<uint32_t> address = HostLookup::ReadNumeric(host);
  return std::any_of(blocked.begin(), blocked.end(), [&](const std::string& entry) {
    const std::optional<IPv4Network> network = address ? NetworkOf(entry) : std::nullopt;
    return Canonical(entry) == name || (network && Covers(*network, *address));
  });
}

bool IsBlockedHost(const std::string& host, const std::vector<std::string>& blocked,
                   Clock::TimePoint deadline) {
  if (blocked.empty()) return false;
  if (IsSpelledAsOneOf(host, blocked)) return true;

  const HostLookup target(host);
  const std::optional<std::vector<IPv4Network>> networks = BlockedNetworks(blocked, deadline);
  const Found addresses = target.Addresses(deadline);
  if (!addresses) {
    TUNVEX_ERROR("Failed to resolve ip of [%s]", host.c_str());
    return true;
  }
  return !networks || std::any_of(addresses->begin(), addresses->end(), [&](uint32_t address) {
    return std::any_of(networks->begin(), networks->end(),
                       [&](const IPv4Network& network) { return Covers(network, address); });
  });
}

}  // namespace VOSK::Tunvex
