#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "include/enum_utilities.h"
#include "platform/net/dhcp_server.h"

namespace VOSK::Tunvex {

// The services' and the daemon's dealings with the LAN's DHCP server.
class DHCPUtils {
 public:
  virtual ~DHCPUtils() = default;

  // The client of the daemon's DHCP socket. Addresses are in network byte order. Each call blocks
  // until the daemon answers, and throws TunvexException when it does not.
  static void SendDhcpRequest(TUNVEX_VPN_TYPE type, unsigned& ip, TUNVEX_DHCP_PACKET_TYPE kind);
  // Takes the oldest of the client addresses that were requested ahead for PPTP.
  static void SendPPTPGetIP(TUNVEX_VPN_TYPE type, unsigned& ip);
  static void SendDhcpRelease(TUNVEX_VPN_TYPE type, unsigned ip);

  // Reads the "dhcp-range" line of one of the DHCP server's files. False leaves `conf` as it was.
  static bool GetDHCPRangeValue(const char* path, _tag_VOSK_DHCPD_CONF* conf);
  // Whether the DHCP server's lease of `ip` to the hardware address `mac` runs beyond `time`. A
  // lease of that address to another host confirms nothing.
  static bool CheckIPInLease(const std::string& ip, const std::string& mac, long time);
  // When that lease ends, in seconds since the epoch; the largest long for one that never does.
  static std::optional<long> GetLeaseExpiry(const std::string& ip, const std::string& mac);
  // The same in the text of the DHCP server's lease file.
  static std::optional<long> FindLeaseExpiry(std::string_view leases, std::string_view ip,
                                             std::string_view mac);

  // An IP pool's range in the device's registry of subnets in use. Failures are logged.
  static bool SetRangeConf(const std::string& name, const std::string& begin,
                           const std::string& end);
  static void RemoveRangeConf(const std::string& name);
};

}  // namespace VOSK::Tunvex
