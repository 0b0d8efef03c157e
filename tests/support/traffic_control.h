#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/device.h"
#include "utils/utils.h"

// Policies, and the kernel's view of traffic control.
namespace VOSK::Tunvex::test {

inline constexpr char kOpenVpn[] = "tunvex-openvpn";

void Limit(const UserTarget& target, uint32_t kilobytes_per_second);
void Block(const UserTarget& target, const std::string& address);

// The rules of the package's four chains, as "iptables -S" prints them, sorted.
Lines FirewallRules();

struct KernelClass {
  int parent = 0;
  std::string ceiling;  // as tc prints it: "8Mbit"
  uint64_t bytes = 0;
};

// The classes of users' marks.
std::map<int, KernelClass> UserClasses(const std::string& interface);

// After BootNetwork: switches OpenVPN on without starting it. Its tun0 is a plain link to a host
// that has every address of 10.8.0.0/24.
void AddPlainClients();
// Exchanges frames of 1000 bytes between such a client and the host "lan": as many up as down.
void MoveKilobytes(const std::string& client, int count);

}  // namespace VOSK::Tunvex::test
