#pragma once

#include <ctime>

// The calendar of the device's time zone, over seconds since the epoch.
namespace VOSK::Tunvex {

inline constexpr time_t kSecondsPerHour = 3600;

tm LocalTime(time_t time);

// The first second of the local hour, which in some zones is not a whole hour of UTC. Where the
// clocks move by less than an hour, an hour begins at the change too, so that hours run from 30 to
// 90 minutes there.
time_t StartOfHour(time_t time);
// The first second of the next one.
time_t NextHour(time_t time);

// The same time of day on another date, whether or not the clocks change in between, and the start
// of a day for the start of a day. A day that the month lacks runs over into the next, and a time
// that the clocks skip, past the change.
time_t AddDays(time_t time, int days);
time_t AddMonths(time_t time, int months);

// From the date of `from` to the date of `to`.
int DaysBetween(time_t from, time_t to);

}  // namespace VOSK::Tunvex
