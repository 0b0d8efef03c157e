#pragma once

#include <string>

#include "support/device.h"

// For the tests of the L2TP service.
namespace VOSK::Tunvex::test {

// How many packets of L2TP that came from outside IPsec the firewall has kept from xl2tpd.
inline int PlainL2tpDropped() {
  return std::stoi(
      Shell("iptables -v -x -n -L INPUT | awk '/dpt:1701 policy match dir in pol none/ "
            "{ n += $1 } END { print n + 0 }'"));
}

}  // namespace VOSK::Tunvex::test
