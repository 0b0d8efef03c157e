#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "tc/tc.h"

namespace VOSK::Tunvex {

// Turns the running counters of the classes and the tunnels into samples, so that each byte is
// stored once. It takes the difference of every single counter: a sum also falls when one of its
// parts goes, and would be mistaken for a reset. How far each counter has been stored outlives the
// daemon. For the thread that owns `tc`, which it observes for as long as it lives.
class TrafficSampler final : private TC::CounterObserver {
 public:
  // The counters that have been stored, by a name of their own, and when.
  struct Baseline {
    int64_t reading = 0;  // a name for this reading, which the database notes with its samples
    time_t time = 0;
    std::map<std::string, uint64_t> bytes;
  };

  explicit TrafficSampler(TC& tc);
  TrafficSampler(const TrafficSampler&) = delete;
  TrafficSampler& operator=(const TrafficSampler&) = delete;
  ~TrafficSampler() { tc_.SetCounterObserver(nullptr); }

  // Stores what has moved since the last sampling, or throws TunvexException and stores nothing.
  // The bytes of one that fails, or that comes within the same second, are left for the next. When
  // only the tunnels' counters cannot be read, it stores the rest before it throws.
  void Sample();

 private:
  enum class Rows { kAll, kOnlyWithBytes };

  void BeforeClassesGo() override;
  void AfterAllClassesWent() override;

  void Store(Rows rows);
  void TryStore();

  TC& tc_;
  // Without one, nobody knows how much of the standing counters is in the database.
  std::optional<Baseline> LastTrafficSample;
};

}  // namespace VOSK::Tunvex
