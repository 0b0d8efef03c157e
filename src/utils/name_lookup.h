#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/clock.h"

namespace VOSK::Tunvex {

// An IPv6 address, or an IPv4 one mapped into IPv6 (::ffff:a.b.c.d).
using HostAddress = std::array<uint8_t, 16>;

[[nodiscard]] HostAddress MappedIPv4(uint32_t ipv4);
// Nothing for a family other than IPv4's and IPv6's.
[[nodiscard]] std::optional<HostAddress> HostAddressOf(const sockaddr* address);
// The address that a numeric form such as "10.5" or "0x0a000005" reads as, at once.
[[nodiscard]] std::optional<HostAddress> ReadNumericAddress(const std::string& host);
// The IPv4 address behind a mapped one, which reaches the IPv4 host.
[[nodiscard]] std::optional<uint32_t> IPv4Of(const HostAddress& address);

// The addresses of names, as the C library finds them for a stream of any family: what guacd
// connects to, and what the firewall takes the IPv4 addresses of. Each name is looked up on a
// thread of its own, so that nobody waits on a name server for longer than they choose; one lookup
// of a name at a time, and another only once its addresses are a minute old or its latest lookup
// failed, since a name server may give each lookup other addresses. A name keeps the addresses of
// its latest lookup that found any for as long as the object lives. Safe from any thread; a lookup
// that outlives the object ends on its own.
class NameLookups {
 public:
  struct Known {
    // Those of the latest lookup that found any; else an empty set once a lookup found that the
    // name has none; else nothing.
    std::optional<std::set<HostAddress>> addresses;
    // How long the lookup under way has been, if one is.
    std::optional<Clock::Duration> asked_for;
  };

  // `what` names the names in the log. `on_change` is called on a lookup's thread when a name that
  // somebody took while its lookup was under way gets other addresses: whoever took the former
  // ones may want the new. It is called once at a time, and the changes that come while it runs
  // make one more call, not one each. It must not throw.
  explicit NameLookups(std::string what, std::function<void()> on_change = nullptr);

  // The process's own, for names that nobody is told the changes of.
  static NameLookups& Shared();

  // Each name's latest addresses, at once; a name that has none yet is waited for until
  // `deadline`, on the test clock.
  [[nodiscard]] std::map<std::string, Known> Look(const std::vector<std::string>& names,
                                                  Clock::TimePoint deadline);

  // The addresses of a lookup of `name` answered at `since` or later, which is started unless one
  // is under way; waited for until `deadline`. For a decision that must see what the name server
  // says now, not what it said within the minute. A lookup that fails leaves the latest addresses.
  [[nodiscard]] Known LookSince(const std::string& name, Clock::TimePoint since,
                                Clock::TimePoint deadline);
  // The time that `LookSince` compares with, which outlives any clock that a test drives.
  [[nodiscard]] static Clock::TimePoint Now();

 private:
  [[nodiscard]] std::map<std::string, Known> Look(const std::vector<std::string>& names,
                                                  Clock::TimePoint deadline,
                                                  std::optional<Clock::TimePoint> since);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace VOSK::Tunvex
