#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "support/device.h"
#include "tc/tc_machine_control.h"
#include "utils/utils.h"

// Policies, and the kernel's view of traffic control.
namespace VOSK::Tunvex::test {

inline constexpr char kOpenVpn[] = "tunvex-openvpn";
inline constexpr char kLanHost[] = "192.168.1.10";
// Where a rebuild looks for each L2TP or PPTP client's link.
inline constexpr char kIfconfig[] = "/sbin/ifconfig";

void Limit(const UserTarget& target, uint32_t kilobytes_per_second);
void Block(const UserTarget& target, const std::string& address);
// Removes every block policy.
void Unblock();

// A remote-desktop session's target under one block, and whether the block keeps it out: at
// admission, and at a rebuild of the blocks.
struct BlockedTarget {
  const char* target;
  const char* blocked;
  bool refused;
};

// The device's own addresses are those of br0, eth0 and vbr3 (192.168.1.1, 192.0.2.2, 172.21.0.1)
// and those that GiveTheDeviceMoreAddresses adds: 2001:db8:1::1 on br0 and 10.77.0.1 on a tunnel.
// Names: desk.lan 192.168.1.20, other.lan 192.168.2.20, router.lan 192.168.1.1 and router6.lan
// 2001:db8:1::1.
inline constexpr BlockedTarget kBlockedTargets[] = {
    {"localhost", "127.0.0.1", true},
    {"LOCALHOST", "127.0.0.1", true},
    {"desk.lan", "192.168.1.0/24", true},
    {"DESK.lan", "192.168.1.20", true},
    {"other.lan", "192.168.1.0/24", false},
    {"desk.lan", "127.0.0.1", false},
    {"192.168.1.1", "127.0.0.1", true},
    {"192.0.2.2", "127.0.0.1", true},
    {"172.21.0.1", "127.0.0.1", true},
    {"10.77.0.1", "127.0.0.1", true},
    {"router.lan", "127.0.0.1", true},
    {"2001:db8:1::1", "127.0.0.1", true},
    {"router6.lan", "127.0.0.1", true},
    {"::1", "127.0.0.1", true},
    {"::", "127.0.0.1", true},
    {"localhost", "192.168.1.1", true},
    {"0", "192.0.2.0/24", true},
    {"10.77.0.1", "router.lan", true},
    {"2001:db8:1::2", "127.0.0.1", false},
    {"192.168.1.10", "127.0.0.1", false},
    {"192.168.1.10", "192.168.1.1", false},
    {"other.lan", "router.lan", false},
};

// For kBlockedTargets, on a device whose network is up.
void GiveTheDeviceMoreAddresses();

// The rules of the package's four chains, as "iptables -S" prints them, sorted.
Lines FirewallRules();

struct KernelClass {
  int parent = 0;
  std::string ceiling;  // as tc prints it: "8Mbit"
  uint64_t bytes = 0;
};

// The classes of users' marks.
std::map<int, KernelClass> UserClasses(const std::string& interface);

// In kilobytes a second, as the receiver counts them once the connection is up to speed, between
// the host "lan" and a client whose commands begin with `on` ("ip netns exec HOST ").
double MeasureRate(const std::string& on, VPNTranType direction);
// A stall or a retransmission at either end of so short a run bends it, so there are three tries.
void ExpectRate(const std::string& on, VPNTranType direction, double limit);

// Whether the first client, whose tunnel is `tunnel`, has its classes on each interface.
bool HasUserClasses(const std::string& tunnel);
// Upload and download of the first client, whose tunnel is `tunnel`, as its classes count them:
// headers included.
std::pair<uint64_t, uint64_t> ShapedBytes(const std::string& tunnel);
// "upload|download" of the same.
std::string KernelBytes(const std::string& tunnel);
// "upload|download" summed over each table.
Lines StoredBytes(const Lines& tables);
// Has tunvexd sample until the stored samples of the first client and of its service add up to
// the kernel's counters.
[[nodiscard]] bool StoredBytesReachTheKernels(const std::string& tunnel);

// After BootNetwork: switches OpenVPN on without starting it. Its tun0 is a plain link to a host
// that has every address of 10.8.0.0/24.
void AddPlainClients();
// Exchanges frames of 1000 bytes between such a client and the host "lan": as many up as down.
void MoveKilobytes(const std::string& client, int count);

}  // namespace VOSK::Tunvex::test
