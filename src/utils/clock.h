#pragma once

#include <poll.h>

#include <chrono>
#include <ctime>
#include <span>

namespace VOSK::Tunvex {

// The one source of "now" and of waiting. A test installs a clock of its own, and so never sits
// through a real time-out.
class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  static Clock& Get();
  // Null brings the real clock back.
  static void Install(Clock* clock);

  virtual ~Clock() = default;

  // Seconds since the epoch.
  virtual time_t Now();
  // For deadlines: never jumps.
  virtual TimePoint Steady();
  virtual void Sleep(Duration duration);
  // poll(2), undisturbed by signals. False when the deadline passed with nothing ready.
  [[nodiscard]] virtual bool Poll(std::span<pollfd> descriptors, TimePoint deadline);

  [[nodiscard]] bool WaitFor(int fd, short events, TimePoint deadline);
};

}  // namespace VOSK::Tunvex
