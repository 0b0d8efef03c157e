#pragma once

#include <string>

#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {

// Makes `tap` the descriptor of "tap_BRIDGE", up and a port of the bridge, unless it is that
// already. It may be called again after a failure, which is logged, and after the bridge or the
// device was removed. A descriptor that has once served stays open, so that other threads may
// go on using it.
[[nodiscard]] bool AttachTapInterface(const std::string& bridge, vosk::UniqueFd& tap);

}  // namespace VOSK::Tunvex
