#include "traffic/block_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;

bool IsLabel(std::string_view label) {
  const auto letter_or_digit = [](unsigned char c) { return std::isalnum(c) != 0; };
  return !label.empty() && label.size() <= kMaxLabel && letter_or_digit(label.front()) &&
         letter_or_digit(label.back()) &&
         std::all_of(label.begin(), label.end(),
                     [&](unsigned char c) { return letter_or_digit(c) || c == '-'; });
}

bool IsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxName) return false;
  std::string_view last;
  for (std::string_view rest = name; !rest.empty();) {
    const size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!IsLabel(last)) return false;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  // The C library reads "10.5" or "0x0a000005" as an address that nobody meant.
  in_addr numeric{};
  return inet_aton(std::string(name).c_str(), &numeric) == 0 &&
         !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string Written(const vosk::IPv4Network& network) {
  const uint32_t start = network.address & vosk::PrefixMask(network.prefix);
  return vosk::Format("%s/%d", vosk::FormatIPv4(start).c_str(), network.prefix);
}

// Nothing, with the reason in `error`, when the name server gives no answer.
std::optional<std::vector<std::string>> Resolve(const std::string& name, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* first = nullptr;
  if (const int status = getaddrinfo(name.c_str(), nullptr, &hints, &first); status != 0) {
    error = gai_strerror(status);
    return std::nullopt;
  }
  const vosk::Owner<addrinfo, freeaddrinfo> owner(first);
  std::set<uint32_t> found;
  for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    found.insert(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
  }
  std::vector<std::string> networks;
  for (const uint32_t address : found) networks.push_back(Written({address, 32}));
  return networks;
}

}  // namespace

bool IsBlockAddress(std::string_view address) {
  return vosk::ParseIPv4Network(address).has_value() || IsHostName(address);
}

namespace {

// A name's addresses are asked for again once they are older than this.
constexpr Clock::Duration kFresh{60'000};

// The lookups keep their times by the system's clock: they may outlive a clock that a test drives.
Clock::TimePoint LookupTime() { return std::chrono::steady_clock::now(); }

}  // namespace

struct BlockNames::State {
  struct Name {
    std::vector<std::string> latest;
    std::optional<Clock::TimePoint> asked;  // while a lookup is under way
    std::optional<Clock::TimePoint> answered;
    // Someone took the latest addresses while a lookup was under way.
    bool taken = false;
    uint64_t answers = 0;
  };

  std::mutex mutex;
  std::map<std::string, Name> names;
  const vosk::UniqueFd answered{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::function<void()> on_change;
  // One change is told at a time; those that come meanwhile are told once more, together.
  bool telling = false;
  bool told_again = false;

  // With the mutex held. The answers that a waiter needs. A name answered within the minute is
  // not asked again, so that its addresses change, and have the blocks rebuilt, once a minute at
  // most: a name server may give each lookup other addresses, and the rebuild asks for them.
  uint64_t Ask(const std::shared_ptr<State>& self, const std::string& name, Clock::TimePoint now) {
    Name& entry = names[name];
    if (entry.asked) return entry.answers + 1;
    if (entry.answered && now - *entry.answered < kFresh) return entry.answers;
    try {
      std::thread([self, name] {
        std::string error;
        std::optional<std::vector<std::string>> found = Resolve(name, error);
        self->Answer(name, std::move(found), error);
      }).detach();
      entry.asked = now;
    } catch (const std::system_error& failure) {
      TUNVEX_ERROR("Can not look up the blocked host [%s]: %s", name.c_str(), failure.what());
      return entry.answers;
    }
    return entry.answers + 1;
  }

  void Answer(const std::string& name, std::optional<std::vector<std::string>> found,
              const std::string& error) {
    bool changed = false;
    {
      const std::lock_guard lock(mutex);
      Name& entry = names[name];
      entry.asked.reset();
      entry.answered = LookupTime();
      ++entry.answers;
      if (found && !found->empty()) {
        changed = entry.taken && *found != entry.latest;
        entry.latest = std::move(*found);
      } else if (entry.latest.empty()) {
        TUNVEX_ERROR("Can not resolve the blocked host [%s]: %s, leave it out", name.c_str(),
                     found ? "it has no address" : error.c_str());
      } else {
        TUNVEX_ERROR("Can not resolve the blocked host [%s]: %s, keep its latest addresses",
                     name.c_str(), found ? "it has no address" : error.c_str());
      }
      entry.taken = false;
    }
    eventfd_write(answered.Get(), 1);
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

BlockNames::BlockNames(std::function<void()> on_change) : state_(std::make_shared<State>()) {
  state_->on_change = std::move(on_change);
}

std::map<std::string, std::vector<std::string>> BlockNames::NetworksOf(
    const std::vector<std::string>& addresses, Clock::TimePoint deadline) {
  std::map<std::string, std::vector<std::string>> networks;
  // The names that have no addresses yet, with the answers that they wait for.
  std::map<std::string, uint64_t> awaited;
  std::vector<std::string> names;
  const Clock::TimePoint now = LookupTime();
  const Clock::Duration bound =
      std::chrono::ceil<Clock::Duration>(deadline - Clock::Get().Steady());
  const bool waits = bound > Clock::Duration(0);
  {
    const std::lock_guard lock(state_->mutex);
    for (const std::string& address : addresses) {
      if (networks.contains(address)) continue;
      if (const std::optional<vosk::IPv4Network> network = vosk::ParseIPv4Network(address)) {
        networks[address] = {Written(*network)};
        continue;
      }
      networks[address] = {};
      if (!IsHostName(address)) {
        TUNVEX_ERROR(
            "The blocked address [%s] is neither an IPv4 network nor a host name, leave it out",
            address.c_str());
        continue;
      }
      names.push_back(address);
      const uint64_t needed = state_->Ask(state_, address, now);
      if (state_->names[address].latest.empty()) awaited.emplace(address, needed);
    }
  }
  const auto all_answered = [&] {
    const std::lock_guard lock(state_->mutex);
    return std::all_of(awaited.begin(), awaited.end(), [&](const auto& name) {
      return state_->names[name.first].answers >= name.second;
    });
  };
  while (!all_answered() && state_->answered &&
         Clock::Get().WaitFor(state_->answered.Get(), POLLIN, deadline)) {
    eventfd_t count = 0;
    eventfd_read(state_->answered.Get(), &count);
  }
  const std::lock_guard lock(state_->mutex);
  for (const std::string& name : names) {
    State::Name& entry = state_->names[name];
    networks[name] = entry.latest;
    if (!entry.asked) continue;
    entry.taken = true;
    if (entry.latest.empty()) {
      TUNVEX_ERROR("The blocked host [%s] has no address yet: block it once its lookup answers",
                   name.c_str());
    } else if (waits && now - *entry.asked >= bound) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *entry.asked);
      TUNVEX_ERROR(
          "The lookup of the blocked host [%s] has not answered for %ld s, keep its %zu latest "
          "addresses",
          name.c_str(), static_cast<long>(waited.count()), entry.latest.size());
    }
  }
  return networks;
}

}  // namespace VOSK::Tunvex
