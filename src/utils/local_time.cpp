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

long OffsetAt(time_t time) { return LocalTime(time).tm_gmtoff; }

// The first second of (from, to] that has the offset from UTC of `to`, or `from` when the clocks
// did not change in between. They change at most once within an hour.
time_t ChangeBetween(time_t from, time_t to) {
  const long offset = OffsetAt(to);
  if (OffsetAt(from) == offset) return from;
  while (to - from > 1) {
    const time_t middle = from + (to - from) / 2;
    (OffsetAt(middle) == offset ? to : from) = middle;
  }
  return to;
}

// The first second of the hour that the clocks show at `time`, as if they did not change.
time_t StartOfClockHour(time_t time) {
  const tm local = LocalTime(time);
  return time - local.tm_min * kSecondsPerMinute - local.tm_sec;
}

}  // namespace

tm LocalTime(time_t time) {
  // localtime_r alone would keep the zone in which a long-lived process started.
  tzset();
  tm local{};
  localtime_r(&time, &local);
  return local;
}

time_t StartOfHour(time_t time) { return ChangeBetween(StartOfClockHour(time), time); }

time_t NextHour(time_t time) {
  const time_t next = StartOfClockHour(time) + kSecondsPerHour;
  const time_t change = ChangeBetween(time, next);
  return change == time ? next : change;
}

time_t AddDays(time_t time, int days) { return Add(time, &tm::tm_mday, days); }

time_t AddMonths(time_t time, int months) { return Add(time, &tm::tm_mon, months); }

int DaysBetween(time_t from, time_t to) {
  return static_cast<int>(DayNumber(to) - DayNumber(from));
}

}  // namespace VOSK::Tunvex
