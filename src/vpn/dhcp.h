#pragma once

#include <chrono>
#include <cstdint>

#include "vpn/dhcp_frame.h"

namespace VOSK::Tunvex {

// Addresses are in host byte order, and times in seconds since the epoch.
struct DhcpLease {
  uint32_t vpn_type = TUNVEX_VPN_UNKNOWN;
  uint32_t client_ip = 0;
  uint32_t server_ip = 0;
  int64_t renew_time = 0;   // half the lease has passed
  int64_t rebind_time = 0;  // seven eighths have
  MacAddress mac = {};
  int lease_time = 0;  // its length in seconds; 0 when unknown

  bool operator==(const DhcpLease&) const = default;
};

// A DHCP client that is no interface of the device: it writes whole frames to a TAP device, and
// reads the replies there. An object serves one exchange, for which the caller sets its fields.
// Only one at a time may wait for replies on a descriptor.
class Dhcp : public DhcpPeers {
 public:
  virtual ~Dhcp() = default;

  // From a lease's start to its rebinding, in seconds.
  static int64_t RebindInterval(int lease_seconds) { return int64_t{lease_seconds} * 7 / 8; }

  // Needs `server_ip`, the only source whose replies count, and `mac`. Blocks for up to ten
  // seconds. These two throw TunvexException.
  void AcquireIP();
  void ReleaseIP();
  // Waits for no answer. These two log a failure and answer false.
  bool RebindIP();
  // Waits a second for the answer.
  bool RenewIP();

  // The lease of the last exchange, counted from now. `vpn_type` is the caller's to set.
  DhcpLease GetDHCPLease() const;

  int fd = 0;  // the caller's
  int lease_time = 0;

 private:
  void SendPacket(TUNVEX_DHCP_TYPE type) const;
  void ReceivePacket(TUNVEX_DHCP_TYPE wanted, std::chrono::seconds patience);
  void InsertARP() const;
  void LogFailedRenewal(const char* reason) const;
};

}  // namespace VOSK::Tunvex
