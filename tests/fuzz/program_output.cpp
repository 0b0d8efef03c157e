// What ifconfig, tc, iptables, ipsec, OpenVPN and accel-cmd print, and the DHCP server's lease
// file.

#include <algorithm>

#include "fuzz.h"
#include "platform/base/text.h"
#include "s2svpn/traffic_status.h"
#include "tc/tc_listings.h"
#include "utils/dhcp_utils.h"
#include "utils/utils.h"
#include "vpn/openvpn_status.h"
#include "vpn/pptp_server.h"

using namespace VOSK::Tunvex;

void Fuzz(std::string_view input) {
  // Counts a last line without a newline too: "a\nb" gives 2, and an empty input gives 1.
  const size_t lines = std::count(input.begin(), input.end(), '\n') + 1;

  const std::string link = Utils::FindPPPInterface(input, "10.0.0.1");
  CHECK(link.empty() || link.starts_with("ppp"));
  // One line of a listing makes at most one entry, so more entries than lines means some were made
  // up.
  CHECK(ParseClassListing(input).size() <= lines);
  CHECK(ParseRuleListing(input).size() <= lines);
  CHECK(ParseTrafficStatus(input).size() <= lines);
  OpenvpnClients clients;
  // A status that is refused must leave the client list empty, not half filled.
  CHECK(ParseOpenvpnStatus(input, clients) || clients.empty());
  CHECK(!PPTPServer::HasSessionAt(input, "10.0.0.1") || vosk::Contains(input, "10.0.0.1"));
  CHECK(!DHCPUtils::FindLeaseExpiry(input, "10.0.0.1", "02:00:00:00:00:01") ||
        vosk::Contains(input, "10.0.0.1"));
}
