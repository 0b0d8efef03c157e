#include "support/traffic_control.h"

#include <cmath>
#include <csignal>
#include <thread>

#include "daemon/daemon_tc.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "support/matchers.h"
#include "support/openvpn.h"
#include "tc/tc_client.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::IsEmpty;

constexpr char kLanHost[] = "192.168.1.10";

// The real daemon, OpenVPN server and clients.
class RealTrafficControl : public testing::Test {
 protected:
  RealTrafficControl() {
    BootNetwork();
    for (const char* user : {"admin", "alice", "bob"}) Grant(user, TUNVEX_VPN_OPENVPN);
    daemon.emplace(kTcSocket);
    StartOpenVpn();
  }

  static bool Connects(OpenVpnClient& client) {
    return client.Connected() && Succeeds(client.On("ip route replace 192.168.1.0/24 dev tun0"));
  }

  // In kilobytes a second, as the receiver counts them once the connection is up to speed.
  static double Measure(const OpenVpnClient& client, VPNTranType direction) {
    const Process server("exec ip netns exec lan iperf3 --server --one-off >/dev/null");
    Eventually([] { return Succeeds("ip netns exec lan ss -ltn | grep -q :5201"); });
    const std::string report = Shell(client.On(
        vosk::Format("timeout 30 iperf3 --json --omit 1 --time 3 --length 4K --client %s %s",
                     kLanHost, direction == VPN_TRAN_UPLOAD ? "" : "--reverse")));
    return ParseJson(report).value()["end"]["sum_received"]["bits_per_second"].asDouble() / 8000;
  }

  // A stall or a retransmission at either end of so short a run bends it, so there are three tries.
  static void ExpectRate(const OpenVpnClient& client, VPNTranType direction, double limit) {
    double rate = 0;
    for (int i = 0; i < 3 && std::abs(rate - limit) > 0.1 * limit; ++i)
      rate = Measure(client, direction);
    printf("limit %.0f, direction %d: %.0f kB/s\n", limit, direction, rate);
    EXPECT_NEAR(rate, limit, 0.1 * limit) << "direction " << direction;
  }

  // "upload|download" of the first client.
  static std::string KernelBytes() {
    uint64_t upload = 0;
    for (const char* interface : {"eth0", "br0", "lo"})
      upload += UserClasses(interface).at(509).bytes;
    return vosk::Format("%lu|%lu", upload, UserClasses("tun0").at(510).bytes);
  }

  static Lines Sums(const Lines& tables) {
    Lines sums;
    for (const std::string& table : tables) {
      sums.push_back(Query("SELECT sum(upload), sum(download) FROM " + table).at(0));
    }
    return sums;
  }

  static bool StoredBytesReachTheKernels() {
    return Eventually([] {
      RequestSampling();
      return Sums({"traffic_data", "traffic_protocol_data"}) == Lines(2, KernelBytes());
    });
  }

  std::optional<Daemon> daemon;
};

TEST_F(RealTrafficControl, LimitsHoldForUsersAndGroupsButNotForAdmin) {
  Limit({TUNVEX_UG_USER, "alice"}, 250);
  Limit({TUNVEX_UG_GROUP, "staff"}, 500);
  Limit({TUNVEX_UG_USER, "admin"}, 100);
  OpenVpnClient alice("alice");
  OpenVpnClient bob("bob");
  OpenVpnClient admin("admin");
  ASSERT_TRUE(Connects(alice) && Connects(bob) && Connects(admin));

  ExpectRate(alice, VPN_TRAN_UPLOAD, 250);
  ExpectRate(alice, VPN_TRAN_DOWNLOAD, 250);
  ExpectRate(bob, VPN_TRAN_DOWNLOAD, 500);
  EXPECT_GT(Measure(admin, VPN_TRAN_DOWNLOAD), 1000);
}

TEST_F(RealTrafficControl, ABlockHoldsForOneUserAndEndsWithTheLogout) {
  // The clients' own rules must be what lets them through.
  Shell(
      "iptables -P FORWARD DROP; iptables -A FORWARD -m conntrack --ctstate ESTABLISHED -j ACCEPT");
  Block({TUNVEX_UG_USER, "alice"}, kLanHost);
  OpenVpnClient alice("alice");
  OpenVpnClient bob("bob");
  ASSERT_TRUE(Connects(alice) && Connects(bob));
  EXPECT_TRUE(bob.Pings(kLanHost));
  EXPECT_FALSE(alice.Pings(kLanHost));

  EXPECT_TRUE(alice.Pings("192.168.1.1"));
  Block({TUNVEX_UG_USER, "alice"}, "192.168.1.1");
  AskTcServer(MakeTcRequest(TC_REBUILD_BLOCK_ADDRESS), "rebuild");
  EXPECT_FALSE(alice.Pings("192.168.1.1"));
  EXPECT_TRUE(bob.Pings("192.168.1.1"));
  EXPECT_EQ(Shell("vosktunvextool -t -c"), "TC works well");

  alice.Program().Stop(SIGTERM);
  bob.Program().Stop(SIGTERM);
  EXPECT_TRUE(Eventually([] { return FirewallRules().empty() && UserClasses("tun0").empty(); }));
  EXPECT_THAT(UserClasses("br0"), IsEmpty());
}

TEST_F(RealTrafficControl, LimitsAndBytesSurviveAKilledDaemon) {
  Limit({TUNVEX_UG_USER, "alice"}, 250);
  OpenVpnClient alice("alice");
  ASSERT_TRUE(Connects(alice));
  const std::string ping = alice.On("ping -q -f -c 50 -s 1000 ") + kLanHost;
  Shell(ping);
  ASSERT_TRUE(StoredBytesReachTheKernels());

  daemon->Stop(SIGKILL);
  Shell(ping);
  daemon.emplace(kTcSocket);
  OpenVpnClient bob("bob");  // has the new daemon install the rules
  ASSERT_TRUE(bob.Connected());
  ExpectRate(alice, VPN_TRAN_UPLOAD, 250);
  ExpectRate(alice, VPN_TRAN_DOWNLOAD, 250);
  ASSERT_TRUE(StoredBytesReachTheKernels());

  // The last bytes before a logout count too.
  Shell(ping);
  const std::string total = KernelBytes();
  alice.Program().Stop(SIGTERM);
  ASSERT_TRUE(Eventually([] { return !UserClasses("tun0").contains(510); }));
  ASSERT_TRUE(SummariseReports());
  EXPECT_EQ(Sums({"traffic_data", "traffic_protocol_data", "traffic_data_report",
                  "traffic_protocol_data_report"}),
            Lines(4, total));
}

// A second record of one signature, as two tabs of one login on one target leave, takes no bytes
// of its own. No moment of a stop costs a byte or stores one twice, not even one at which a commit
// waits for another writer.
TEST_F(RealTrafficControl, StoresTheKernelsBytesOnceThroughAStopDuringABusyCommit) {
  OpenVpnClient alice("alice");
  ASSERT_TRUE(Connects(alice));
  AddConnection("alice", TUNVEX_VPN_OPENVPN, alice.TunnelAddress());
  const std::string ping = alice.On("ping -q -f -c 50 -s 1000 ") + kLanHost;
  Shell(ping);
  ASSERT_TRUE(StoredBytesReachTheKernels());

  for (const int signal : {SIGTERM, SIGKILL}) {
    Shell(ping);
    {
      const Process writer(
          "(echo 'BEGIN IMMEDIATE; DELETE FROM custom_rule;'; sleep 60) | "
          "exec sqlite3 -cmd '.timeout 15000' " TUNVEX_ETC "/db/vosktunvex.db");
      ASSERT_TRUE(Eventually([] {
        return !Succeeds("sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'BEGIN IMMEDIATE' 2>/dev/null");
      }));
      const std::jthread sampling(RequestSampling);
      ASSERT_TRUE(Eventually([] { return Exists("/run/tunvexd.counters.next"); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      daemon->Stop(signal);
    }
    daemon.emplace(kTcSocket);
    EXPECT_TRUE(StoredBytesReachTheKernels()) << "signal " << signal;
    printf("after signal %d: %s bytes in the kernel, %s stored\n", signal, KernelBytes().c_str(),
           vosk::Join(Sums({"traffic_data", "traffic_protocol_data"}), " and ").c_str());
  }
  ASSERT_TRUE(SummariseReports());
  EXPECT_EQ(Sums({"traffic_data_report", "traffic_protocol_data_report"}),
            Sums({"traffic_data", "traffic_protocol_data"}));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
