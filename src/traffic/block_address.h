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
// server for longer than they choose: a name keeps the addresses of its latest lookup that
// answered for as long as the object lives. A lookup that fails, or is still under way, leaves them
// in force, which is logged. For one thread at a time; a lookup that outlives the object ends on
// its own.
class BlockNames {
 public:
  // `on_change` is called on a lookup's thread when a name that somebody took while its lookup was
  // under way gets other addresses: whoever took the former ones may want the new. It is called
  // once at a time, and the changes that come while it runs make one more call, not one each. It
  // must not throw.
  explicit BlockNames(std::function<void()> on_change = nullptr);

  // The networks of each address. A name's latest addresses are given at once; one that has none
  // yet is waited for until `deadline`. A name is looked up anew only when its addresses are a
  // minute old.
  [[nodiscard]] std::map<std::string, std::vector<std::string>> NetworksOf(
      const std::vector<std::string>& addresses, Clock::TimePoint deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace VOSK::Tunvex
