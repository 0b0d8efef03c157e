#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"
#include "utils/name_lookup.h"

namespace VOSK::Tunvex {

// What a block policy may name: "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32 in plain decimal, or a
// host name of labels made of letters, digits and inner hyphens (at most 63 bytes each and 253 in
// all, a final dot allowed) whose last label is not a number.
[[nodiscard]] bool IsBlockAddress(std::string_view address);

// What the firewall drops for block addresses, each a network that iptables reads as written: the
// network itself, or the IPv4 addresses of a host name, as NameLookups finds them. Nothing, and a
// log line, for an address of another form. A lookup that fails, or is still under way, leaves a
// name's latest addresses in force, which is logged.
class BlockNames {
 public:
  // `on_change` as NameLookups calls it.
  explicit BlockNames(std::function<void()> on_change = nullptr);

  // The networks of each address. A name's latest addresses are given at once; one that has none
  // yet is waited for until `deadline`.
  [[nodiscard]] std::map<std::string, std::vector<std::string>> NetworksOf(
      const std::vector<std::string>& addresses, Clock::TimePoint deadline);

 private:
  NameLookups lookups_;
};

}  // namespace VOSK::Tunvex
