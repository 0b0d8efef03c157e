#pragma once

#include <map>
#include <string>

#include "platform/net/di.h"

namespace vosk::net {

struct LAN_CONFIG {
  std::string name;     // the name that people see
  std::string address;  // dotted; empty while the interface has none
  int prefix_length = 0;
};

// The device's LAN interfaces. Each operation throws std::runtime_error when it fails.
class Lan {
 public:
  // By interface name, whether up or not.
  std::map<std::string, LAN_CONFIG> List() const;
  // An interface that is no LAN is a failure.
  LAN_CONFIG Get(const std::string& interface) const;
};

}  // namespace vosk::net
