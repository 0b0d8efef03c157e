#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <utility>

#include "platform/base/unique_fd.h"
#include "vpn/dhcp.h"

namespace VOSK::Tunvex {

// The bridge of the service's IP pool. Throws TunvexException for a number that is no service.
std::string BridgeOf(uint32_t vpn_type);

// What the lease server and the renewal timer share. Each operation takes the lock, and none holds
// it over an exchange with the DHCP server.
class LeaseTables {
 public:
  // A client for an exchange about this lease, on the TAP device of its service's bridge. When the
  // device cannot be attached, the exchange fails.
  Dhcp ClientFor(const DhcpLease& lease);

  // The leases in use, each of which comes due at its rebind time. One replaces any other of its
  // address.
  void Store(const DhcpLease& lease);
  std::optional<DhcpLease> Find(uint32_t address);
  void Erase(uint32_t address);
  // These two do nothing once the lease has been released or replaced, and Drop tells so.
  bool Drop(const DhcpLease& lease);
  void Reschedule(const DhcpLease& lease, int64_t due);
  // The lease that has been due longest before `now`. It comes due no more until it is stored or
  // rescheduled.
  std::optional<DhcpLease> TakeDue(int64_t now);

  // The leases acquired ahead for PPTP clients, first in, first out. They are not renewed.
  void AddToPool(const DhcpLease& lease);
  std::optional<DhcpLease> TakeFromPool();

 private:
  // A due time and an address.
  using RenewEntry = std::pair<int64_t, uint32_t>;

  bool Holds(const DhcpLease& lease) const;

  std::mutex LeaseLock;
  std::map<std::string, vosk::UniqueFd> TapInterfaceMap;
  std::map<uint32_t, DhcpLease> LeaseMap;
  std::priority_queue<RenewEntry, std::vector<RenewEntry>, std::greater<>> RenewHeap;
  std::deque<DhcpLease> PptpLeasePool;
};

}  // namespace VOSK::Tunvex
