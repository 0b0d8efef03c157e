#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VOSK::Tunvex {

// What a block policy may name: "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32 in plain decimal, or a
// host name of labels made of letters, digits and inner hyphens (at most 63 bytes each and 253 in
// all, a final dot allowed) whose last label is not a number.
[[nodiscard]] bool IsBlockAddress(std::string_view address);

// What the firewall drops for a block address, each a network that iptables reads as written: the
// network itself, or the IPv4 addresses that a host name has now. Blocks on the resolver. Nothing,
// and a log line, for one that cannot be used: of another form, or a name that does not resolve.
[[nodiscard]] std::vector<std::string> BlockedNetworks(const std::string& address);

}  // namespace VOSK::Tunvex
