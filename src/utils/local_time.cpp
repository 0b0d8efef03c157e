#include "utils/local_time.h"

namespace VOSK::Tunvex {
namespace {

constexpr time_t kSecondsPerMinute = 60;

}  // namespace

tm LocalTime(time_t time) {
  // localtime_r alone would keep the zone in which a long-lived process started.
  tzset();
  tm local{};
  localtime_r(&time, &local);
  return local;
}

time_t StartOfHour(time_t time) {
  const tm local = LocalTime(time);
  return time - local.tm_min * kSecondsPerMinute - local.tm_sec;
}

}  // namespace VOSK::Tunvex
