#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"

namespace VOSK::Tunvex {

// What a block policy may name: "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32 in plain decimal, or a
// host name of labels made of letters, digits and inner hyphens (at most 63 bytes each and 253 in
// all, a final dot allowed) whose last label is not a number.
[[nodiscard]] bool IsBlockAddress(std::string_view address);

// What the firewall drops for block addresses, each a network that iptables reads as written: the
// network itself, or the IPv4 addresses of a host name. Nothing, and a log line, for an address of
// another form. The names are looked up on threads of their own, so that nobody waits on a name
// server for longer than they choose, and each keeps the addresses of its latest lookup that
// answered for as long as the object lives: a lookup that fails, or has not answered in time,
// leaves them in force, which is logged. For one thread at a time; a lookup that outlives the
// object ends on its own.
class BlockNames {
 public:
  // `on_first_addresses` is called on a lookup's thread when a name that was asked for before it
  // had any addresses gets its first: whoever went without may want them now.
  explicit BlockNames(std::function<void()> on_first_addresses = nullptr);

  // The networks of each address. Each name is looked up anew, and its addresses are those known
  // at `deadline`.
  [[nodiscard]] std::map<std::string, std::vector<std::string>> NetworksOf(
      const std::vector<std::string>& addresses, Clock::TimePoint deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace VOSK::Tunvex
