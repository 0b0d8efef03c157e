/*
 * Feeds ParseTrafficStatus a listing as whack prints it and compares the tunnels that come back,
 * in the order of their lines.
 */
#include "s2svpn/traffic_status.h"

#include <gmock/gmock.h>

namespace VOSK::Tunvex::test {
namespace {

TEST(TrafficStatus, GivesTheCountersOfEachSitesLineAndSkipsTheRest) {
  // The fields are the site's id, bytes in, bytes out and the number after "#". The counters must
  // not come from the quoted id in #4.
  const std::vector<TunnelTraffic> expected = {{1, 0, 80, 2}, {23, 5000000000, 7, 3}, {2, 3, 4, 4}};
  EXPECT_EQ(ParseTrafficStatus(R"(
006 #2: "tunnel1/1x1", type=ESP, add_time=0, inBytes=0, outBytes=80, maxBytes=2^63B, id='192.0.2.7'
006 #3: "tunnel23/2x1", type=ESP, add_time=9, inBytes=5000000000, outBytes=7, id='@far.example'
006 #4: "tunnel2/1x1"[1] 192.0.2.7, type=ESP, add_time=9, inBytes=3, outBytes=4, id='@ inBytes=9, outBytes=9, '
006 #5: "l2tp"[1] 192.0.2.8, type=ESP, add_time=9, inBytes=1, outBytes=1, id='"tunnel4/1x1"'
006 #6: "tunnel5/1x1", type=ESP, add_time=9, inBytes=-1, outBytes=1, id='192.0.2.7'
006 #7: "tunnel99999999999/1x1", type=ESP, add_time=9, inBytes=1, outBytes=1, id='192.0.2.7'
006 #8: "tunnel6/1x1", type=ESP, add_time=9, inBytes=1, outBytes=1
whack: Pluto is not running)"),
            expected);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
