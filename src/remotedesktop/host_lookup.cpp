#include "remotedesktop/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {
namespace {

using Found = std::optional<std::set<uint32_t>>;

// A v4-mapped IPv6 address reaches the IPv4 host behind it.
std::optional<uint32_t> IPv4Of(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (address->sa_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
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
    return Canonical(entry) == name || (address && HostLookup::ReadNumeric(entry) == address);
  });
}

bool IsBlockedHost(const std::string& host, const std::vector<std::string>& blocked,
                   Clock::TimePoint deadline) {
  if (blocked.empty()) return false;
  if (IsSpelledAsOneOf(host, blocked)) return true;

  const HostLookup target(host);
  std::vector<HostLookup> lookups;
  for (const std::string& entry : blocked) lookups.emplace_back(entry);
  const Found addresses = target.Addresses(deadline);
  if (!addresses) {
    TUNVEX_ERROR("Failed to resolve ip of [%s]", host.c_str());
    return true;
  }
  return std::any_of(lookups.begin(), lookups.end(), [&](const HostLookup& lookup) {
    const Found of_blocked = lookup.Addresses(deadline);
    return !of_blocked ||
           std::any_of(of_blocked->begin(), of_blocked->end(),
                       [&](uint32_t address) { return addresses->contains(address); });
  });
}

}  // namespace VOSK::Tunvex
