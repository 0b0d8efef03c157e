#pragma once

#include <string>

#include "include/paths.h"
#include "support/device.h"

// For the tests of the PPP services, L2TP and PPTP.
namespace VOSK::Tunvex::test {

inline constexpr char kAccelCmd[] = TUNVEX_TARGET "/bin/accel-cmd";

// How many packets of L2TP that came from outside IPsec the firewall has kept from xl2tpd.
int PlainL2tpDropped();

// Bodies of accel-cmd's stand-in. "show sessions ifname,ip" prints a table as accel-cmd does:
//
//    ifname | ip
//   --------+----------
//    ppp0   | 10.0.0.1
//
// This one lists `rows` whatever it is asked.
std::string AccelCmdListing(const Lines& rows);
// This one has a session at whichever address it is asked about, and runs `terminate` for any other
// command.
std::string AccelCmdHoldingEveryAddress(const std::string& terminate = ":");

}  // namespace VOSK::Tunvex::test
