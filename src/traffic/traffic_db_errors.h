#pragma once

#include "utils/database.h"

namespace VOSK::Tunvex {

// How the operations on single samples, hourly sums and their accounts report failures.
inline constexpr DbErrors kTrafficDbErrors = {.open_message = "Failed to open database",
                                              .open_log = "Failed to open traffic database",
                                              .too_long = ThrowAs<TunvexException>,
                                              .failed = ThrowAs<TunvexException>};

}  // namespace VOSK::Tunvex
