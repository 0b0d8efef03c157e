#include "daemon/lease_tables.h"

#include "daemon/tap_interface.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

std::string BridgeOf(uint32_t vpn_type) {
  std::string bridge;
  Utils::TypeToInterface(static_cast<TUNVEX_VPN_TYPE>(vpn_type), bridge);
  return bridge;
}

Dhcp LeaseTables::ClientFor(const DhcpLease& lease) {
  const std::string bridge = BridgeOf(lease.vpn_type);
  Dhcp client;
  client.client_ip = lease.client_ip;
  client.server_ip = lease.server_ip;
  client.mac = lease.mac;

  const std::lock_guard lock(LeaseLock);
  vosk::UniqueFd& tap = TapInterfaceMap[bridge];
  client.fd = AttachTapInterface(bridge, tap) ? tap.Get() : -1;
  return client;
}

void LeaseTables::Store(const DhcpLease& lease) {
  const std::lock_guard lock(LeaseLock);
  LeaseMap[lease.client_ip] = lease;
  RenewHeap.push({lease.rebind_time, lease.client_ip});
}

std::optional<DhcpLease> LeaseTables::Find(uint32_t address) {
  const std::lock_guard lock(LeaseLock);
  const auto found = LeaseMap.find(address);
  return found != LeaseMap.end() ? std::optional(found->second) : std::nullopt;
}

void LeaseTables::Erase(uint32_t address) {
  const std::lock_guard lock(LeaseLock);
  LeaseMap.erase(address);
}

bool LeaseTables::Drop(const DhcpLease& lease) {
  const std::lock_guard lock(LeaseLock);
  return Holds(lease) && LeaseMap.erase(lease.client_ip) != 0;
}

void LeaseTables::Reschedule(const DhcpLease& lease, int64_t due) {
  const std::lock_guard lock(LeaseLock);
  if (!Holds(lease)) return;
  LeaseMap[lease.client_ip].rebind_time = due;
  RenewHeap.push({due, lease.client_ip});
}

// The entry of a released or replaced lease stays in the heap until it is due. It must not count
// for the address's next lease, whose due time would then run ahead of its expiry.
std::optional<DhcpLease> LeaseTables::TakeDue(int64_t now) {
  const std::lock_guard lock(LeaseLock);
  while (!RenewHeap.empty() && RenewHeap.top().first < now) {
    const RenewEntry entry = RenewHeap.top();
    while (!RenewHeap.empty() && RenewHeap.top() == entry) RenewHeap.pop();
    const auto& [due, address] = entry;
    const auto lease = LeaseMap.find(address);
    if (lease != LeaseMap.end() && lease->second.rebind_time == due) return lease->second;
  }
  return std::nullopt;
}

void LeaseTables::AddToPool(const DhcpLease& lease) {
  const std::lock_guard lock(LeaseLock);
  PptpLeasePool.push_back(lease);
}

std::optional<DhcpLease> LeaseTables::TakeFromPool() {
  const std::lock_guard lock(LeaseLock);
  if (PptpLeasePool.empty()) return std::nullopt;
  const DhcpLease lease = PptpLeasePool.front();
  PptpLeasePool.pop_front();
  return lease;
}

bool LeaseTables::Holds(const DhcpLease& lease) const {
  const auto found = LeaseMap.find(lease.client_ip);
  return found != LeaseMap.end() && found->second == lease;
}

}  // namespace VOSK::Tunvex
