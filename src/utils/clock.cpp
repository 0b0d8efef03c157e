#include "utils/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

namespace VOSK::Tunvex {
namespace {

std::atomic<Clock*> installed = nullptr;

}  // namespace

Clock& Clock::Get() {
  static Clock* const real = new Clock;
  Clock* const clock = installed;
  return clock != nullptr ? *clock : *real;
}

void Clock::Install(Clock* clock) { installed = clock; }

time_t Clock::Now() { return time(nullptr); }

Clock::TimePoint Clock::Steady() { return std::chrono::steady_clock::now(); }

void Clock::Sleep(Duration duration) { std::this_thread::sleep_for(duration); }

bool Clock::Poll(std::span<pollfd> descriptors, TimePoint deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<Duration>(deadline - Steady()).count();
    const int timeout = static_cast<int>(std::clamp<Duration::rep>(left, 0, INT_MAX));
    const int ready = poll(descriptors.data(), descriptors.size(), timeout);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

bool Clock::WaitFor(int fd, short events, TimePoint deadline) {
  pollfd descriptor{fd, events, 0};
  return Poll({&descriptor, 1}, deadline);
}

}  // namespace VOSK::Tunvex
