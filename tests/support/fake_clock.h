#pragma once

#include <atomic>
#include <functional>

#include "utils/clock.h"

namespace VOSK::Tunvex::test {

// The process's clock for as long as it lives. It moves only when someone waits on it or advances
// it, and a wait of any length takes just `real_pause`: enough for real processes to get on.
class FakeClock : public Clock {
 public:
  explicit FakeClock(time_t start = time(nullptr)) : start_(start) { Install(this); }
  ~FakeClock() override { Install(nullptr); }

  time_t Now() override { return start_ + elapsed_ms_ / 1000; }
  TimePoint Steady() override { return TimePoint(Elapsed()); }

  void Sleep(Duration duration) override {
    Clock::Sleep(real_pause);
    Advance(duration);
    if (on_sleep) on_sleep();
  }

  bool Poll(std::span<pollfd> descriptors, TimePoint deadline) override {
    const auto left = std::max(std::chrono::ceil<Duration>(deadline - Steady()), Duration(0));
    if (Clock::Poll(descriptors, Steady() + std::min(left, real_pause))) return true;
    Advance(left);
    return false;
  }

  void Advance(Duration duration) { elapsed_ms_ += duration.count(); }
  Duration Elapsed() const { return Duration(elapsed_ms_); }

  Duration real_pause{0};
  std::function<void()> on_sleep;

 private:
  time_t start_;
  std::atomic<Duration::rep> elapsed_ms_ = 0;
};

}  // namespace VOSK::Tunvex::test
