#include "utils/local_time.h"

namespace VOSK::Tunvex {
namespace {

constexpr time_t kSecondsPerMinute = 60;
constexpr time_t kSecondsPerDay = 24 * kSecondsPerHour;

// mktime moves a time that the clocks skip to the same distance past the change.
time_t Normalise(tm local) {
  local.tm_isdst = -1;  // whatever holds on that date
  return mktime(&local);
}

tm AtMidnight(tm local) {
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return local;
}

time_t Add(time_t time, int tm::*field, int count) {
  tm local = LocalTime(time);
  // A day that begins at 01:00 because the clocks skip its midnight must not carry that hour over
  // to the days after it: its start stands for midnight.
  if (const tm midnight = AtMidnight(local); Normalise(midnight) == time) local = midnight;
  local.*field += count;
  return Normalise(local);
}

time_t DayNumber(time_t time) { return (time + LocalTime(time).tm_gmtoff) / kSecondsPerDay; }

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

time_t AddDays(time_t time, int days) { return Add(time, &tm::tm_mday, days); }

time_t AddMonths(time_t time, int months) { return Add(time, &tm::tm_mon, months); }

int DaysBetween(time_t from, time_t to) {
  return static_cast<int>(DayNumber(to) - DayNumber(from));
}

}  // namespace VOSK::Tunvex
