#include "utils/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "include/log.h"
#include "platform/base/owner.h"
#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {
namespace {

using Found = std::optional<std::set<HostAddress>>;

constexpr uint8_t kMappedPrefix[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A name's addresses are asked for again once they are older than this.
constexpr Clock::Duration kFresh{60'000};

// The lookups keep their times by the system's clock: they may outlive a clock that a test drives.
Clock::TimePoint LookupTime() { return std::chrono::steady_clock::now(); }

// As guacd asks: any family, for a stream. Nothing, with the reason in `error`, when the name
// server gives no answer; an empty set for a name that has no address.
Found Resolve(const std::string& name, int flags, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* first = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &first);
  if (status == EAI_NONAME || status == EAI_NODATA) return std::set<HostAddress>();
  if (status != 0) {
    error = gai_strerror(status);
    return std::nullopt;
  }
  const vosk::Owner<addrinfo, freeaddrinfo> owner(first);
  std::set<HostAddress> found;
  for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    if (const std::optional<HostAddress> address = HostAddressOf(entry->ai_addr))
      found.insert(*address);
  }
  return found;
}

}  // namespace

HostAddress MappedIPv4(uint32_t ipv4) {
  HostAddress address{};
  std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin());
  const uint32_t network_order = htonl(ipv4);
  std::copy_n(reinterpret_cast<const uint8_t*>(&network_order), 4, address.begin() + 12);
  return address;
}

std::optional<HostAddress> HostAddressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    return MappedIPv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family != AF_INET6) return std::nullopt;
  HostAddress found{};
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  std::copy_n(v6.s6_addr, found.size(), found.begin());
  return found;
}

std::optional<HostAddress> ReadNumericAddress(const std::string& host) {
  std::string error;
  const Found numeric = Resolve(host, AI_NUMERICHOST, error);
  if (!numeric || numeric->size() != 1) return std::nullopt;
  return *numeric->begin();
}

std::optional<uint32_t> IPv4Of(const HostAddress& address) {
  if (!std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin())) {
    return std::nullopt;
  }
  uint32_t network_order = 0;
  std::copy_n(address.begin() + 12, 4, reinterpret_cast<uint8_t*>(&network_order));
  return ntohl(network_order);
}

struct NameLookups::State {
  struct Name {
    Found latest;
    std::optional<Clock::TimePoint> asked;  // while a lookup is under way
    std::optional<Clock::TimePoint> answered;
    // Someone took the latest addresses while a lookup was under way.
    bool taken = false;
    uint64_t answers = 0;
  };

  std::string what;
  std::function<void()> on_change;
  std::mutex mutex;
  std::map<std::string, Name> names;
  // Each waiter's own, so that no answer wakes one waiter in place of another.
  std::set<int> waiters;
  // One change is told at a time; those that come meanwhile are told once more, together.
  bool telling = false;
  bool told_again = false;

  // With the mutex held. The answers that a waiter needs: those of a lookup answered at `since`
  // or later, or by default within the minute.
  uint64_t Ask(const std::shared_ptr<State>& self, const std::string& name, Clock::TimePoint now,
               std::optional<Clock::TimePoint> since) {
    Name& entry = names[name];
    if (entry.asked) return entry.answers + 1;
    if (entry.answered && *entry.answered >= since.value_or(now - kFresh)) return entry.answers;
    try {
      std::thread([self, name] {
        std::string error;
        Found found = Resolve(name, 0, error);
        self->Answer(name, std::move(found), error);
      }).detach();
      entry.asked = now;
    } catch (const std::system_error& failure) {
      TUNVEX_ERROR("Can not look up the %s [%s]: %s", what.c_str(), name.c_str(), failure.what());
      return entry.answers;
    }
    return entry.answers + 1;
  }

  void Answer(const std::string& name, Found found, const std::string& error) {
    bool changed = false;
    {
      const std::lock_guard lock(mutex);
      Name& entry = names[name];
      entry.asked.reset();
      ++entry.answers;
      // A failed lookup is tried again by whoever asks next.
      if (found) entry.answered = LookupTime();
      if (found && !found->empty()) {
        changed = entry.taken && found != entry.latest;
        entry.latest = std::move(found);
      } else if (!entry.latest || entry.latest->empty()) {
        TUNVEX_ERROR("Can not resolve the %s [%s]: %s, leave it out", what.c_str(), name.c_str(),
                     found ? "it has no address" : error.c_str());
        if (found) entry.latest = std::move(found);
      } else {
        TUNVEX_ERROR("Can not resolve the %s [%s]: %s, keep its latest addresses", what.c_str(),
                     name.c_str(), found ? "it has no address" : error.c_str());
      }
      entry.taken = false;
      for (const int waiter : waiters) eventfd_write(waiter, 1);
    }
    if (changed && on_change) Tell();
  }

  void Tell() {
    std::unique_lock lock(mutex);
    if (telling) {
      told_again = true;
      return;
    }
    telling = true;
    do {
      told_again = false;
      lock.unlock();
      on_change();
      lock.lock();
    } while (told_again);
    telling = false;
  }
};

NameLookups::NameLookups(std::string what, std::function<void()> on_change)
    : state_(std::make_shared<State>()) {
  state_->what = std::move(what);
  state_->on_change = std::move(on_change);
}

NameLookups& NameLookups::Shared() {
  static auto* const shared = new NameLookups("host");
  return *shared;
}

std::map<std::string, NameLookups::Known> NameLookups::Look(const std::vector<std::string>& names,
                                                            Clock::TimePoint deadline) {
  return Look(names, deadline, std::nullopt);
}

NameLookups::Known NameLookups::LookSince(const std::string& name, Clock::TimePoint since,
                                          Clock::TimePoint deadline) {
  return Look({name}, deadline, since).at(name);
}

Clock::TimePoint NameLookups::Now() { return LookupTime(); }

std::map<std::string, NameLookups::Known> NameLookups::Look(const std::vector<std::string>& names,
                                                            Clock::TimePoint deadline,
                                                            std::optional<Clock::TimePoint> since) {
  // The names that have no addresses yet, or none as fresh as asked, with the answers that they
  // wait for.
  std::map<std::string, uint64_t> awaited;
  const Clock::TimePoint now = LookupTime();
  const vosk::UniqueFd answered(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  {
    const std::lock_guard lock(state_->mutex);
    for (const std::string& name : names) {
      const uint64_t needed = state_->Ask(state_, name, now, since);
      if (!state_->names[name].latest || (since && needed > state_->names[name].answers)) {
        awaited.emplace(name, needed);
      }
    }
    if (answered && !awaited.empty()) state_->waiters.insert(answered.Get());
  }
  const auto all_answered = [&] {
    const std::lock_guard lock(state_->mutex);
    return std::all_of(awaited.begin(), awaited.end(), [&](const auto& name) {
      return state_->names[name.first].answers >= name.second;
    });
  };
  while (!all_answered() && answered && Clock::Get().WaitFor(answered.Get(), POLLIN, deadline)) {
    eventfd_t count = 0;
    eventfd_read(answered.Get(), &count);
  }
  const std::lock_guard lock(state_->mutex);
  state_->waiters.erase(answered.Get());
  std::map<std::string, Known> known;
  for (const std::string& name : names) {
    State::Name& entry = state_->names[name];
    Known& each = known[name];
    each.addresses = entry.latest;
    if (!entry.asked) continue;
    entry.taken = true;
    each.asked_for = std::chrono::duration_cast<Clock::Duration>(now - *entry.asked);
  }
  return known;
}

}  // namespace VOSK::Tunvex
