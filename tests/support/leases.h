#pragma once

#include <string>

#include "include/enum_utilities.h"
#include "support/device.h"

// What the tests of leased addresses share. Addresses are dotted text.
namespace VOSK::Tunvex::test {

inline constexpr char kDaemonLeaseFile[] = "/var/packages/TunvexServer/etc/tunvex_lease.conf";

// Through the daemon's socket.
std::string RequestAddress(TUNVEX_VPN_TYPE type = TUNVEX_VPN_L2TP,
                           TUNVEX_DHCP_PACKET_TYPE kind = TUNVEX_DHCP_PACKET_CLIENT);
void ReleaseAddress(const std::string& address, TUNVEX_VPN_TYPE type = TUNVEX_VPN_L2TP);

// These wait until dnsmasq's lease file has the address, or no longer has it.
bool BecomesLeased(const std::string& address);
bool BecomesFree(const std::string& address);

// The keys of the daemon's own lease file.
Lines RecordedAddresses();

// A tun device in the place of a PPP link, which this kernel may not have.
void AddPppLink(const std::string& name, const std::string& local, const std::string& client);

// A process with the arguments that xl2tpd gives a client's pppd, from the moment they show.
class FakePppd : public Process {
 public:
  FakePppd(const std::string& local, const std::string& client);
};

}  // namespace VOSK::Tunvex::test
