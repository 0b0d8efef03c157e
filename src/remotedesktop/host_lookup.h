#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/clock.h"
#include "utils/name_lookup.h"

namespace VOSK::Tunvex {

// The addresses that guacd would connect to for a host, as the C library finds them: numeric
// forms such as "10.5" or "0x0a000005" are read without a lookup, names are resolved by the
// process's NameLookups, which keep their latest addresses. The lookup runs in the background from
// construction, and may go on there after its waiter has given up.
class HostLookup {
 public:
  explicit HostLookup(const std::string& host);

  // Waits until `deadline` at most, on the test clock, for a name that has no addresses yet.
  // Nothing when the addresses cannot be known by then; an empty set for a name that does not
  // exist.
  [[nodiscard]] std::optional<std::set<HostAddress>> Addresses(Clock::TimePoint deadline) const;

  // The address that a numeric form reads as, at once.
  [[nodiscard]] static std::optional<HostAddress> ReadNumeric(const std::string& host);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// How long a decision on a target waits for its name, and the blocked ones, to be resolved.
inline constexpr std::chrono::seconds kBlockLookupTimeout{5};

// Whether `host` is one of `blocked`, whatever the letters' case, with or without a trailing dot,
// or as another numeric form of the same address. An entry "a.b.c.d/n" blocks the network, and
// the addresses that reach the device itself count as one another: 0.0.0.0, 127.0.0.0/8, :: and
// ::1, and every address of its interfaces, as they are now. Looks nothing up, so that it may
// refuse at once what the whole decision would refuse.
[[nodiscard]] bool IsSpelledAsOneOf(const std::string& host,
                                    const std::vector<std::string>& blocked);

// The one decision on whether a session to `host` may be, for a user with these blocked
// addresses: at admission, and when the blocks change. `host` is blocked when it is spelled as
// one of them, or one of its addresses is a blocked name's address, lies in a blocked network, or
// is the device's while one of the device's addresses is blocked. A host whose addresses, or a
// blocked name whose addresses, cannot be known by `deadline` counts as blocked. Only names are
// looked up, never a network.
[[nodiscard]] bool IsBlockedHost(const std::string& host, const std::vector<std::string>& blocked,
                                 Clock::TimePoint deadline);

// The same decision for a session that is about to connect, on one lookup of `host`: the address
// to connect to, as numeric text, which is the first that this lookup found, and every one that it
// found has passed. So what a name server answers later can neither pass the decision nor reach
// the peer. Nothing when the host is blocked, or has no address known by `deadline`.
[[nodiscard]] std::optional<std::string> CheckedAddress(const std::string& host,
                                                        const std::vector<std::string>& blocked,
                                                        Clock::TimePoint deadline);

}  // namespace VOSK::Tunvex
