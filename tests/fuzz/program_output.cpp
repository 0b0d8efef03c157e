// What ifconfig, tc, iptables, ipsec and OpenVPN print.

#include <algorithm>

#include "fuzz.h"
#include "s2svpn/traffic_status.h"
#include "tc/tc_listings.h"
#include "utils/utils.h"
#include "vpn/openvpn_status.h"

using namespace VOSK::Tunvex;

void Fuzz(std::string_view input) {
  const size_t lines = std::count(input.begin(), input.end(), '\n') + 1;

  const std::string link = Utils::FindPPPInterface(input, "10.0.0.1");
  CHECK(link.empty() || link.starts_with("ppp"));
  CHECK(ParseClassListing(input).size() <= lines);
  CHECK(ParseRuleListing(input).size() <= lines);
  CHECK(ParseTrafficStatus(input).size() <= lines);
  OpenvpnClients clients;
  CHECK(ParseOpenvpnStatus(input, clients) || clients.empty());
}
