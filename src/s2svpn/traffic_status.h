#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What the IPsec daemon tells of the site-to-site tunnels that are up.
namespace VOSK::Tunvex {

// One security association. A tunnel has one for each pair of its subnets.
struct TunnelTraffic {
  int site_id = 0;
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
  uint64_t serial = 0;  // a rekeying makes a new association, whose counters start from 0

  bool operator==(const TunnelTraffic&) const = default;
};

// Reads the output of "ipsec whack --trafficstatus", skipping whatever is no site's line:
//
//   006 #2: "tunnel1/1x1", type=ESP, add_time=0, inBytes=0, outBytes=80, maxBytes=2^63B, id='...'
[[nodiscard]] std::vector<TunnelTraffic> ParseTrafficStatus(std::string_view output);

// Asks the daemon; one that is not running has no tunnels. Logs and gives nothing when the command
// cannot be started.
[[nodiscard]] std::optional<std::vector<TunnelTraffic>> ReadTrafficStatus();

}  // namespace VOSK::Tunvex
