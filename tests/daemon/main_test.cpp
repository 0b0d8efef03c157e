/*
 * Runs the real daemon binary from outside: one test compares its printed output for several
 * command lines, the other sends signals around two address requests, the first completed and the
 * second cut short.
 */
#include <csignal>

#include "include/paths.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Tunvexd, AnswersAnyCommandLineWithItsUsageAndStatusZero) {
  const std::string usage =
      "\nDaemon program of the VoskTunvex package.\n\nUsage: tunvexd [options]\n\n"
      "Valid options are:\n-H, --help              display this message\n";
  // Each complaint is expected ahead of the usage text on standard output, since standard error is
  // discarded.
  const std::pair<std::string, std::string> cases[] = {
      {"--help", ""},
      {"-H ignored -x", ""},
      {"-x", "Wrong parameters: option unkonwn or incomplete\n"},
      {"a b", "Wrong parameters: redundent option(s): a b \n"},
  };
  for (const auto& [arguments, complaint] : cases) {
    EXPECT_EQ(Shell(TUNVEX_TARGET "/bin/tunvexd 2>/dev/null " + arguments), complaint + usage);
  }
  EXPECT_FALSE(Exists(kDhcpSocket));
}

TEST(Tunvexd, OutlivesSighupAndEndsAtSigtermInTheMiddleOfARequest) {
  BootNetwork();
  // A plain file already occupies the socket's path, so the daemon has to replace it before it can
  // listen.
  WriteText(kDhcpSocket, "stale");
  Daemon daemon(kDhcpSocket);
  EXPECT_EQ(ModeOf(kDhcpSocket), 0600);
  kill(daemon.Pid(), SIGHUP);
  const std::string address = RequestAddress();

  // Without a DHCP server the next request is busy for twenty seconds. It has begun once the
  // DISCOVER has crossed the TAP device.
  const auto frames = [] { return ReadText("/sys/class/net/tap_vbr3/statistics/rx_packets"); };
  Shell("/usr/vosk/share/services/dhcpd stop");
  // Read after the first request has finished and before the second is sent, so that a changed
  // count means new traffic.
  const std::string before = frames();
  DHCPPacket packet;
  packet.command = DHCP_REQUEST_IP;
  packet.vpn_type = TUNVEX_VPN_L2TP;
  packet.dhcp_packet_type = TUNVEX_DHCP_PACKET_SERVER;
  const vosk::UniqueFd client = ConnectTo(kDhcpSocket);
  PacketFormat::WriteToSock(client.Get(), packet);
  ASSERT_TRUE(Eventually([&] { return frames() != before; }));

  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  EXPECT_FALSE(Logged("tunvex daemon error result"));
  // End of stream instead of an answer shows that the request was abandoned, and the first address
  // remains the sole record.
  PacketFormat::ReadFromSock(client.Get(), packet);
  EXPECT_EQ(packet.command, SOCKET_DATA_EOF);
  EXPECT_EQ(RecordedAddresses(), Lines{address});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
