#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/clock.h"

namespace VOSK::Tunvex {

// The IPv4 addresses that guacd would connect to for a host, as the C library finds them: numeric
// forms such as "10.5" or "0x0a000005" are read without a lookup, names are resolved. The lookup
// runs in the background from construction, and may go on there after its waiter has given up.
class HostLookup {
 public:
  explicit HostLookup(const std::string& host);

  // Waits until `deadline` at most, on the test clock. Nothing when the addresses cannot be known
  // by then; an empty set for a name that does not exist.
  [[nodiscard]] std::optional<std::set<uint32_t>> Addresses(Clock::TimePoint deadline) const;

  // The address that a numeric form reads as, at once.
  [[nodiscard]] static std::optional<uint32_t> ReadNumeric(const std::string& host);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether `host` is one of `blocked`, whatever the letters' case, with or without a trailing dot,
// or as another numeric form of the same address. An entry "a.b.c.d/n" blocks the network, and
// the addresses that reach the device itself (0.0.0.0 and 127.0.0.0/8, or IPv6's loopback and
// unspecified address) count as one another. Looks nothing up.
[[nodiscard]] bool IsSpelledAsOneOf(const std::string& host,
                                    const std::vector<std::string>& blocked);

// Whether `host` is one of `blocked`, under another spelling or by address: its name lowered and
// without a trailing dot, or one of its addresses, is a blocked name's or address's. A host whose
// addresses, or a blocked name whose addresses, cannot be known by `deadline` counts as blocked.
// Only names are looked up, never a network.
[[nodiscard]] bool IsBlockedHost(const std::string& host, const std::vector<std::string>& blocked,
                                 Clock::TimePoint deadline);

}  // namespace VOSK::Tunvex
