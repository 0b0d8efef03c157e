/*
 * Checks the DHCP client at two levels: the frames that it builds and parses, compared as raw
 * bytes, and its exchange with a server. For the exchange the fixture gives the client one end of
 * a socket pair, and a thread plays the server at the other end: it waits for a frame, then sends
 * its replies. A fake clock that starts at 1000 makes the times of a lease exact numbers.
 */
#include "vpn/dhcp.h"

#include <sys/socket.h>

#include <thread>

#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using Frame = std::vector<uint8_t>;

constexpr DhcpPeers kPeers = {0x0a000005, 0x0a000001, {2, 1, 1, 1, 1, 1}, {2, 9, 9, 9, 9, 9}};
constexpr char kOffer[] = "350102";
constexpr char kAck[] = "350105";

Frame FromHex(std::string hex) {
  std::erase(hex, ' ');
  Frame bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Zeros(size_t count) { return std::string(2 * count, '0'); }

// Lays out Ethernet, IPv4, UDP and BOOTP headers, so that the EtherType is at byte 12, the
// protocol at 23, the source port at 34, the operation at 42 and the options at 282. Lengths and
// checksums stay zero, and the parser takes the frame all the same.
Frame Reply(const std::string& options, const std::string& offered = "0a000005",
            const std::string& from = "0a000001", const std::string& mac = "020101010101") {
  return FromHex(Zeros(12) + "0800 4500 0000 00000000 4011 0000" + from + "ffffffff" +
                 "0043 0044 00000000 02010600" + Zeros(12) + offered + Zeros(8) + mac +
                 Zeros(10 + 192) + "63825363" + options);
}

TEST(DhcpFrame, IsBuiltByteForByte) {
  // The lengths follow from the options: a DISCOVER has 9 bytes of them and the 3 closing bytes,
  // so IPv4 counts 20 + 8 + 240 + 12 = 280, which is 0118, and UDP 260, which is 0104. RENEW alone
  // goes to the server's own MAC address.
  const struct {
    TUNVEX_DHCP_TYPE type;
    std::string to, ip_length, checksum_and_addresses, udp_length, ciaddr, options;
  } cases[] = {
      {TUNVEX_DHCP_DISCOVER, "ffffffffffff", "0118", "a9c6 00000000 ffffffff", "0104", "00000000",
       "350101 37040103060f"},
      {TUNVEX_DHCP_REQUEST, "ffffffffffff", "0124", "95b4 0a000005 0a000001", "0110", "00000000",
       "350103 32040a000005 36040a000001 37040103060f"},
      {TUNVEX_DHCP_RELEASE, "ffffffffffff", "0118", "95c0 0a000005 0a000001", "0104", "0a000005",
       "350107 36040a000001"},
      {TUNVEX_DHCP_RENEW, "020909090909", "0118", "95c0 0a000005 0a000001", "0104", "0a000005",
       "350103 37040103060f"},
      {TUNVEX_DHCP_REBIND, "ffffffffffff", "0118", "9fc1 0a000005 ffffffff", "0104", "0a000005",
       "350103 37040103060f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildDhcpFrame(c.type, kPeers),
              FromHex(c.to + "020101010101 0800 4510" + c.ip_length + "00000000 1011" +
                      c.checksum_and_addresses + "0044 0043" + c.udp_length + "0000 01010600" +
                      Zeros(8) + c.ciaddr + Zeros(12) + "020101010101" + Zeros(10 + 192) +
                      "63825363" + c.options + "ff0100"))
        << c.type;
  }
}

TEST(DhcpFrame, YieldsOnlyOptionsThatAreWholeAndBeforeTheEnd) {
  // The wanted lease is option 0x33 with four bytes, 0x0e10 being 3600. Around it stand padding, a
  // host name whose data looks like a lease, the end mark, a wrong length, and options that run
  // past the frame.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"330400000e10", 3600},    {"000000 330400000e10", 3600},    {"0c023304 330400000e10", 3600},
      {"ff00 330400000e10", {}}, {"33020e10 0c020000", {}},        {"330400000e", {}},
      {"0cff 330400000e10", {}}, {"330400000e10 0304 0a00", 3600}, {"33", {}},
  };
  for (const auto& [options, seconds] : cases) {
    const DhcpReply reply = ParseDhcpReply(Reply(kAck + options)).value();
    EXPECT_EQ(reply.lease_time, seconds) << options;
    EXPECT_FALSE(reply.router) << options;
  }
}

TEST(DhcpFrame, IsNoReplyUnlessAServersOfferOrAck) {
  const Frame offer = Reply(kOffer);
  // The EtherType, the protocol, the source port, the operation, the first option and its value.
  for (const size_t offset : {12, 23, 35, 42, 282, 284}) {
    Frame other = offer;
    // One flipped bit is enough: the message type 2, an offer, becomes 6, which is neither an
    // offer nor an ACK.
    other[offset] ^= 4;
    EXPECT_FALSE(ParseDhcpReply(other)) << offset;
  }
  for (size_t size = 0; size < offer.size(); ++size) {
    EXPECT_FALSE(ParseDhcpReply(Frame(offer.begin(), offer.begin() + size))) << size;
  }
}

// A pair of datagram sockets keeps frames apart as a TAP device does.
class DhcpClient : public testing::Test {
 protected:
  DhcpClient() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    // Both objects hold the same descriptor, so a test can spoil dhcp.fd and tap still has the
    // real one.
    tap.Reset(dhcp.fd = ends[0]);
    lan.Reset(ends[1]);
    static_cast<DhcpPeers&>(dhcp) = kPeers;
    clock.real_pause = 30s;
  }

  void Send(const Frame& frame) { EXPECT_GT(write(lan.Get(), frame.data(), frame.size()), 0); }

  // Waits for the client's next frame, and answers it.
  Frame Answer(const std::vector<Frame>& replies) {
    Frame frame(2048);
    frame.resize(read(lan.Get(), frame.data(), frame.size()));
    for (const Frame& reply : replies) Send(reply);
    return frame;
  }

  FakeClock clock{1000};
  vosk::UniqueFd tap;
  vosk::UniqueFd lan;
  Dhcp dhcp;
};

TEST_F(DhcpClient, TakesOnlyItsOwnFreshRepliesAndFollowsTheRouter) {
  // This offer is waiting before the client has asked for anything, so it answers no request and
  // must be dropped.
  Send(Reply(kOffer, "0a000063"));
  const std::jthread server([&] {
    Answer({Reply(kAck, "0a000064"), Reply(kOffer, "0a000065", "0a0000fe"),
            Reply(kOffer, "0a000066", "0a000001", "020101010102"),
            Reply(kOffer + std::string("0308 0a000002 0a000003"), "0a000007")});
    const Frame request =
        Answer({Reply(kAck + std::string("330400000e10"), "0a000007", "0a000002")});
    EXPECT_EQ(request, BuildDhcpFrame(TUNVEX_DHCP_REQUEST, {0x0a000007, 0x0a000002, kPeers.mac}));
  });
  dhcp.AcquireIP();
  // Renewal is due after half of the 3600 s, at 1000 + 1800, and rebinding after seven eighths, at
  // 1000 + 3150.
  EXPECT_EQ(dhcp.GetDHCPLease(),
            (DhcpLease{TUNVEX_VPN_UNKNOWN, 0x0a000007, 0x0a000002, 2800, 4150, kPeers.mac, 3600}));
}

TEST_F(DhcpClient, RenewsByUnicastAndTakesAnInfiniteLeaseForAVeryLongOne) {
  ReplaceProgram("/sbin/arp");
  const std::jthread server([&] {
    EXPECT_EQ(Answer({Reply(kAck + std::string("3304ffffffff"))}),
              BuildDhcpFrame(TUNVEX_DHCP_RENEW, kPeers));
  });
  EXPECT_TRUE(dhcp.RenewIP());
  // Half of 0xffffffff seconds on top of 1000 is just more than a signed 32-bit number holds; a
  // time that wrapped to a negative one would fail here.
  EXPECT_GT(dhcp.GetDHCPLease().renew_time, 1'000'000'000);
  EXPECT_EQ(CallsOf("/sbin/arp"), Lines{"-s 10.0.0.5 02:01:01:01:01:01 temp"});
}

TEST_F(DhcpClient, ReportsSilenceAndAFailedWrite) {
  clock.real_pause = 0s;
  EXPECT_FAILS(dhcp.AcquireIP(), TunvexException, "Timeout to receive DHCP OFFER/ACK.");
  EXPECT_EQ(clock.Elapsed(), 5s);

  dhcp.fd = -1;
  EXPECT_FAILS(dhcp.ReleaseIP(), TunvexException, "Failed to send packet");
  // The same failed write that makes a release throw is logged by a rebind, which returns false.
  EXPECT_FALSE(dhcp.RebindIP());
  EXPECT_TRUE(Logged("Failed to renew IP, MAC=[02:01:01:01:01:01], Failed to send packet"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
