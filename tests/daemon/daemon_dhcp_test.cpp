#include <arpa/inet.h>
#include <sys/socket.h>

#include <csignal>
#include <set>

#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "utils/dhcp_utils.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::StartsWith;

constexpr char kClosed[] = "Server close socket improperly";

std::string Words(std::initializer_list<uint32_t> words) {
  return {reinterpret_cast<const char*>(words.begin()), words.size() * sizeof(uint32_t)};
}

class LeaseSocket : public testing::Test {
 protected:
  LeaseSocket() {
    BootNetwork();
    daemon.emplace(kDhcpSocket);
  }

  static void UsePool(const char* bridge) {
    FileUtils::FileSetSection(kSettingsFile, "l2tp", "ippool", bridge);
  }

  static vosk::UniqueFd Send(const std::string& bytes) {
    vosk::UniqueFd client = ConnectTo(kDhcpSocket);
    EXPECT_TRUE(vosk::WriteAll(client.Get(), bytes));
    return client;
  }

  // The lease file is written after the answer, and before the next request is read.
  static Lines Recorded() {
    ReleaseAddress("203.0.113.1");
    return RecordedAddresses();
  }

  std::optional<Daemon> daemon;
};

TEST_F(LeaseSocket, GivesEachClientItsOwnAddressOnABusyLan) {
  UsePool("br0");
  std::set<std::string> addresses = {RequestAddress()};

  // More broadcasts than the TAP's queue holds, with nobody reading.
  Shell(
      "ip netns exec lan socat -u -b 1 /dev/zero,readbytes=1500 "
      "udp-datagram:192.168.1.255:9,broadcast");
  ASSERT_NE(ReadText("/sys/class/net/tap_br0/statistics/tx_dropped"), "0\n");
  addresses.insert(RequestAddress());
  EXPECT_FALSE(Logged("Timeout"));

  // Other hosts, whose replies are broadcast.
  ReplaceProgram("/run/bound", "[ $1 != bound ] || echo $ip >>/run/neighbours");
  for (int host = 0; host < 10; ++host) {
    Process neighbour("ip -n lan link set eth0 address 02:00:00:00:09:0" + std::to_string(host) +
                      "; ip netns exec lan busybox udhcpc -B -fnq -s /run/bound 2>/dev/null");
    for (int i = 0; i < 4; ++i) addresses.insert(RequestAddress());
    ASSERT_EQ(neighbour.Wait(), 0);
  }

  EXPECT_EQ(addresses.size(), 42);
  EXPECT_EQ(Recorded(), Lines(addresses.begin(), addresses.end()));
  for (const std::string& address : addresses) {
    EXPECT_FALSE(vosk::Contains(ReadText("/run/neighbours"), address + "\n")) << address;
  }
}

TEST_F(LeaseSocket, HandsOutPooledPptpAddressesInOrderAndReleasesThemOnce) {
  const Lines pooled = {RequestAddress(TUNVEX_VPN_PPTP), RequestAddress(TUNVEX_VPN_PPTP)};
  unsigned taken = 0;
  for (const std::string& address : pooled) {
    DHCPUtils::SendPPTPGetIP(TUNVEX_VPN_PPTP, taken);
    EXPECT_EQ(taken, inet_addr(address.c_str()));
  }
  EXPECT_FAILS(DHCPUtils::SendPPTPGetIP(TUNVEX_VPN_PPTP, taken), TunvexException, kClosed);
  EXPECT_TRUE(Logged("tunvex daemon error result: No usable IP for PPTP"));

  ReleaseAddress(pooled[0], TUNVEX_VPN_PPTP);
  EXPECT_TRUE(BecomesFree(pooled[0]));
  EXPECT_FALSE(Logged("Can't find mac address"));
  ReleaseAddress(pooled[0], TUNVEX_VPN_PPTP);
  EXPECT_TRUE(Logged("Can't find mac address"));
  EXPECT_EQ(Recorded(), Lines{pooled[1]});
}

TEST_F(LeaseSocket, ClosesOnlyTheClientWhoseFrameIsBad) {
  const vosk::UniqueFd patient = Send(Words({8, DHCP_IP_REPLY, 0}));
  const std::pair<std::string, std::string> cases[] = {
      {Words({4, 99}), "Fail to parse the packet data from buffer"},
      {"ab", "Failed to read length"},
      {Words({12, DHCP_REQUEST_IP}), "Failed to read data"},
      {Words({0xffffffff}), "Failed to malloc socket domain buffer"},
      {Words({12, DHCP_REQUEST_IP, TUNVEX_VPN_L2TP, 7}), "Wrong packet type"},
      {Words({12, DHCP_REQUEST_IP, 0xffffffff, TUNVEX_DHCP_PACKET_CLIENT}), ""},
  };
  for (const auto& [bytes, reason] : cases) {
    const vosk::UniqueFd client = Send(bytes);
    shutdown(client.Get(), SHUT_WR);
    EXPECT_EQ(vosk::ReadAll(client.Get()), "") << reason;
    EXPECT_TRUE(Logged("tunvex daemon error result: " + reason + "\n")) << reason;
    EXPECT_THAT(RequestAddress(), StartsWith("172.21.0."));
  }

  EXPECT_TRUE(Logged("Unsupport command 3 for server"));
  ASSERT_TRUE(vosk::WriteAll(patient.Get(), Words({12, DHCP_RELEASE_IP, 0, TUNVEX_VPN_L2TP})));
  shutdown(patient.Get(), SHUT_WR);
  EXPECT_EQ(vosk::ReadAll(patient.Get()), Words({4, DHCP_RELEASE_ACK}));
}

TEST_F(LeaseSocket, GivesBackTheAddressOfAClientThatVanished) {
  const vosk::UniqueFd client = ConnectTo(kDhcpSocket);
  shutdown(client.Get(), SHUT_RD);
  ASSERT_TRUE(vosk::WriteAll(
      client.Get(), Words({12, DHCP_REQUEST_IP, TUNVEX_VPN_L2TP, TUNVEX_DHCP_PACKET_CLIENT})));
  EXPECT_TRUE(Eventually([] { return Logged("error result: Failed to write length"); }));
  EXPECT_TRUE(Eventually([] { return Logged("DHCPRELEASE"); }));
  EXPECT_EQ(Recorded(), Lines{});
}

TEST_F(LeaseSocket, AttachesItsTapAgainAfterAFailureOrItsRemoval) {
  Shell("mv /usr/vosk/sbin/brctl /run");
  EXPECT_FAILS(RequestAddress(), TunvexException, kClosed);
  EXPECT_FAILS(RequestAddress(TUNVEX_VPN_L2TP, TUNVEX_DHCP_PACKET_SERVER), TunvexException,
               kClosed);
  EXPECT_TRUE(Logged("brctl addif failed"));
  EXPECT_EQ(Shell("grep -c 'failed to complete the acquire' /var/log/messages"), "6");

  for (const char* change :
       {"mv /run/brctl /usr/vosk/sbin", "ip link set tap_vbr3 nomaster", "ip link del tap_vbr3"}) {
    Shell(change);
    EXPECT_THAT(RequestAddress(), StartsWith("172.21.0.")) << change;
  }
}

TEST_F(LeaseSocket, ClosesTheConnectionWhenAReleaseFailsAndKeepsTheLease) {
  const std::string address = RequestAddress();
  Shell("ip link set tap_vbr3 down");
  EXPECT_FAILS(ReleaseAddress(address), TunvexException, kClosed);
  EXPECT_EQ(Recorded(), Lines{address});
}

TEST_F(LeaseSocket, AfterARestartKeepsTheLeasesOfConnectedClientsAndReleasesTheRest) {
  const std::string connected = RequestAddress();
  const std::string gone = RequestAddress();
  AddConnection("alice", TUNVEX_VPN_L2TP, connected);
  ASSERT_EQ(Recorded().size(), 2);
  daemon.reset();

  Json::Value leases = ParseJson(ReadText(kDaemonLeaseFile)).value();
  for (const char* key : {"0.no.address", "1.0.0.1", "1.0.0.2"}) leases[key] = leases[gone];
  leases["1.0.0.1"]["client_mac"] = "02:11";
  leases["1.0.0.2"]["vpn_type"] = 77;
  leases["1.0.0.3"] = "no object";
  WriteText(kDaemonLeaseFile, WriteJson(leases));

  daemon.emplace(kDhcpSocket);
  EXPECT_EQ(Recorded(), Lines{connected});
  EXPECT_TRUE(BecomesFree(gone));
  EXPECT_TRUE(BecomesLeased(connected));
  ReleaseAddress(connected);
  EXPECT_TRUE(BecomesFree(connected));
  EXPECT_FALSE(Logged("Fail to release abnormal users"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
