/*
 * Checks the DHCP helpers: asking the daemon for an address over its socket, reading the range
 * from a configuration, looking up leases and registering a range as taken. The inputs are small
 * files written by the tests, and a tiny server plays the daemon.
 */
#include "utils/dhcp_utils.h"

#include <thread>

#include "include/paths.h"
#include "platform/net/subnet_util.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "utils/socket_server.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(DHCPUtils, RefusesAnAnswerOfTheWrongKind) {
  // Sends each request back unchanged, so the answer carries the command of a request instead of a
  // reply.
  struct Echo : PacketServer<DHCPPacket> {
    bool Handle(int client, const DHCPPacket& request) override {
      PacketFormat::WriteToSock(client, request);
      return true;
    }
    void HandleError(int, const DHCPPacket&, const char*) override {}
  } server;
  ASSERT_TRUE(server.Listen(kDhcpSocket));
  // One round accepts the client and the next answers it. The thread is declared after the server
  // and so joins before the server is destroyed.
  const std::jthread accept_and_answer([&] { server.ServeOnce(), server.ServeOnce(); });
  EXPECT_FAILS(RequestAddress(), TunvexException, "Wrong command type of receive packet.");
}

TEST(DHCPUtils, ReadsTheRangeLine) {
  // The lease time is -1 when it is absent or is not a plain number of seconds, as in "12h".
  const std::pair<std::string, int> cases[] = {{",3600", 3600}, {"", -1}, {",12h", -1}};
  _tag_VOSK_DHCPD_CONF conf{};
  for (const auto& [tail, seconds] : cases) {
    WriteText("/tmp/range", "dhcp-range=set:a-rather-long-tag,10.0.0.2,10.0.0.9" + tail + "\n");
    ASSERT_TRUE(DHCPUtils::GetDHCPRangeValue("/tmp/range", &conf));
    EXPECT_EQ(conf.lease_time, seconds) << tail;
  }
  WriteText("/tmp/range", "interface=br0\n");
  EXPECT_FALSE(DHCPUtils::GetDHCPRangeValue("/tmp/range", &conf));
  EXPECT_FALSE(DHCPUtils::GetDHCPRangeValue(nullptr, &conf));
  // The failed calls left the earlier values in place. The tag was cut to 19 characters.
  EXPECT_EQ((Lines{conf.tag, conf.range_start, conf.range_end}),
            (Lines{"set:a-rather-long-t", "10.0.0.2", "10.0.0.9"}));
}

TEST(DHCPUtils, FindsALeaseByItsWholeAddressAndItsHost) {
  constexpr char kOurs[] = "02:00:00:00:00:02";
  EXPECT_FALSE(DHCPUtils::CheckIPInLease("10.0.0.1", kOurs, 0));
  WriteText("/etc/dhcpd/dhcpd.conf.leases",
            "900 02:00:00:00:00:02 10.0.0.12 10.0.0.1 *\n\n"
            "900 02:00:00:00:00:09 10.0.0.1 taken *\n"
            "500 02:00:00:00:00:02 10.0.0.1 * *\n"
            "0 02:00:00:00:00:0A 10.0.0.30 endless *\n");
  // A lease that expires at 500 holds at 499 and no longer at 500. An expiry of 0 never passes,
  // and the MAC matches in either case.
  const std::tuple<const char*, const char*, long, bool> cases[] = {
      {"10.0.0.1", kOurs, 499, true},
      {"10.0.0.1", kOurs, 500, false},
      {"10.0.0.1", "02:00:00:00:00:07", 0, false},
      {"10.0.0.3", kOurs, 0, false},
      {"10.0.0.30", "02:00:00:00:00:0a", 1L << 40, true},
  };
  for (const auto& [address, mac, time, leased] : cases) {
    EXPECT_EQ(DHCPUtils::CheckIPInLease(address, mac, time), leased) << address << " " << mac;
  }
}

TEST(DHCPUtils, RegistersARangeAsTheBlockThatHoldsIt) {
  const auto taken = [](const char* address) {
    return vosk::net::SubnetUtil().GetConflictNames(address, 32).contains("vbr9");
  };
  EXPECT_TRUE(DHCPUtils::SetRangeConf("vbr9", "10.9.0.70", "10.9.0.100"));
  EXPECT_TRUE(taken("10.9.0.64"));
  EXPECT_FALSE(taken("10.9.0.63"));
  DHCPUtils::RemoveRangeConf("vbr9");
  EXPECT_FALSE(taken("10.9.0.64"));

  // The end address lacks its last part, so the call fails and logs the reason.
  EXPECT_FALSE(DHCPUtils::SetRangeConf("vbr9", "10.9.0.70", "10.9.0"));
  EXPECT_TRUE(Logged("Failed to register dhcp range: Invalid argument"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
