#pragma once

#include <ctime>

// The calendar of the device's time zone, over seconds since the epoch.
namespace VOSK::Tunvex {

inline constexpr time_t kSecondsPerHour = 3600;

tm LocalTime(time_t time);

// The first second of the local hour, which in some zones is not a whole hour of UTC.
time_t StartOfHour(time_t time);

}  // namespace VOSK::Tunvex
