#pragma once

#include <string>

#include "platform/net/di.h"

namespace vosk::net {

// The device's WAN ports, 0 and 1.
class Wan {
 public:
  // Empty for a port that the device does not have. Throws std::runtime_error when the network
  // settings cannot be read.
  std::string GetIfName(int port) const;
};

}  // namespace vosk::net
