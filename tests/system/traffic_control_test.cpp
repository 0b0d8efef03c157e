/*
 * Measures what traffic control does to real OpenVPN clients: rates, blocked hosts and counted
 * bytes. The fixture grants the users their privilege, starts the daemon and then the server; the
 * tests store limits or blocks, connect clients and send traffic through the tunnel. The later
 * tests stop the daemon while the kernel goes on counting, start another and compare the stored
 * bytes with the kernel's, so nothing may be lost or stored twice.
 */
#include "support/traffic_control.h"

#include <csignal>
#include <thread>

#include "daemon/daemon_tc.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "support/matchers.h"
#include "support/openvpn.h"
#include "tc/tc_client.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::IsEmpty;

// The real daemon, OpenVPN server and clients.
class RealTrafficControl : public testing::Test {
 protected:
  RealTrafficControl() {
    BootNetwork();
    for (const char* user : {"admin", "alice", "bob"}) Grant(user, TUNVEX_VPN_OPENVPN);
    daemon.emplace(kTcSocket);
    StartOpenVpn();
  }

  // A connected client alone is not enough: without this route its traffic for the LAN would not
  // take the tunnel, and neither limits nor blocks would be tested.
  static bool Connects(OpenVpnClient& client) {
    return client.Connected() && Succeeds(client.On("ip route replace 192.168.1.0/24 dev tun0"));
  }

  // Optional, so that a test can stop the daemon and put a new one in its place while server and
  // clients stay up.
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

  ExpectRate(alice.On(""), VPN_TRAN_UPLOAD, 250);
  ExpectRate(alice.On(""), VPN_TRAN_DOWNLOAD, 250);
  ExpectRate(bob.On(""), VPN_TRAN_DOWNLOAD, 500);
  // Admin has a stored limit of 100, so a rate above 1000 cannot be the limit measured loosely.
  EXPECT_GT(MeasureRate(admin.On(""), VPN_TRAN_DOWNLOAD), 1000);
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

  // Shows that the address answers before it is blocked, so that the later silence comes from the
  // block.
  EXPECT_TRUE(alice.Pings("192.168.1.1"));
  Block({TUNVEX_UG_USER, "alice"}, "192.168.1.1");
  // Storing a block does not touch a client who is already connected; the daemon has to be asked
  // to rebuild.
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
  ASSERT_TRUE(StoredBytesReachTheKernels("tun0"));

  daemon->Stop(SIGKILL);
  // These bytes pass while no daemon runs. Only the kernel's classes count them, and the next
  // daemon has to catch up from there.
  Shell(ping);
  daemon.emplace(kTcSocket);
  OpenVpnClient bob("bob");  // has the new daemon install the rules
  ASSERT_TRUE(bob.Connected());
  ExpectRate(alice.On(""), VPN_TRAN_UPLOAD, 250);
  ExpectRate(alice.On(""), VPN_TRAN_DOWNLOAD, 250);
  ASSERT_TRUE(StoredBytesReachTheKernels("tun0"));

  // The last bytes before a logout count too.
  Shell(ping);
  // Read before the logout, which removes the class and its counter with it.
  const std::string total = KernelBytes("tun0");
  alice.Program().Stop(SIGTERM);
  ASSERT_TRUE(Eventually([] { return !UserClasses("tun0").contains(510); }));
  ASSERT_TRUE(SummariseReports());
  // The same total is expected in each of the four tables, hence four equal lines.
  EXPECT_EQ(StoredBytes({"traffic_data", "traffic_protocol_data", "traffic_data_report",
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
  ASSERT_TRUE(StoredBytesReachTheKernels("tun0"));

  // SIGTERM lets the daemon finish its work, SIGKILL does not; the bytes must come out the same.
  for (const int signal : {SIGTERM, SIGKILL}) {
    Shell(ping);
    {
      // The sleep holds the input open, so the transaction is never committed and keeps the write
      // lock until the process ends. The DELETE thus takes no effect.
      const Process writer(
          "(echo 'BEGIN IMMEDIATE; DELETE FROM custom_rule;'; sleep 60) | "
          "exec sqlite3 -cmd '.timeout 15000' " TUNVEX_ETC "/db/vosktunvex.db");
      ASSERT_TRUE(Eventually([] {
        return !Succeeds("sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'BEGIN IMMEDIATE' 2>/dev/null");
      }));
      // Sampling runs beside the test because it cannot finish while the writer holds the lock.
      // Declared after the writer, the thread is joined before the writer is ended, so the daemon
      // is stopped with its commit still waiting.
      const std::jthread sampling(RequestSampling);
      ASSERT_TRUE(Eventually([] { return Exists("/run/tunvexd.counters.next"); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      daemon->Stop(signal);
    }
    daemon.emplace(kTcSocket);
    EXPECT_TRUE(StoredBytesReachTheKernels("tun0")) << "signal " << signal;
    printf("after signal %d: %s bytes in the kernel, %s stored\n", signal,
           KernelBytes("tun0").c_str(),
           vosk::Join(StoredBytes({"traffic_data", "traffic_protocol_data"}), " and ").c_str());
  }
  // The reports are built only after both stops, so a byte lost or doubled on the way into them
  // shows as a difference.
  ASSERT_TRUE(SummariseReports());
  EXPECT_EQ(StoredBytes({"traffic_data_report", "traffic_protocol_data_report"}),
            StoredBytes({"traffic_data", "traffic_protocol_data"}));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
