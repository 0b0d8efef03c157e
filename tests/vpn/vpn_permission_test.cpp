/*
 * Runs the check of online users' privileges once over a prepared set of connections and asserts
 * which of them it ends. A test sets grants and records connections, replaces the programs that
 * the check calls, runs it, and then reads the calls those programs received and the rows left in
 * the database. Connections that must survive stand beside those that must end, so a kick too many
 * fails as surely as a missing one.
 */
#include "vpn/vpn_permission.h"

#include <boost/lexical_cast.hpp>

#include "include/paths.h"
#include "platform/core/privilege.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "support/fake_clock.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "support/openvpn.h"
#include "support/ppp.h"
#include "utils/applications.h"
#include "utils/socket_server.h"
#include "utils/utils.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

constexpr char kCurl[] = "/usr/bin/curl";

// Takes the gateway's place on its command socket.
class KickRecorder : public PacketServer<RdpPacket> {
 public:
  // Listens from construction on, because the check sends its kicks before Kicks() serves the
  // first packet.
  KickRecorder() {
    RemoteDesktop desktop;
    desktop.enable = true;
    desktop.SaveConfig();
    EXPECT_TRUE(Listen(kRemoteDesktopSocket));
  }

  Lines Kicks() {
    // The logout is an end mark: packets are served until it arrives, so the loop ends even when
    // no kick was sent.
    RemoteDesktopHandler::SendUserLogout("comes after every kick");
    while (!done_) ServeOnce();
    return kicks_;
  }

 private:
  bool Handle(int, const RdpPacket& request) override {
    if (request.command == RDP_KICK_CONNECTION) {
      kicks_.push_back(request.username + " " + request.signature);
    }
    done_ |= request.command == RDP_USER_LOGOUT;
    return true;
  }
  void HandleError(int, const RdpPacket&, const char* reason) override { FAIL() << reason; }

  Lines kicks_;
  bool done_ = false;
};

// Alice holds only the OpenVPN grant and loses it before the check, while bob keeps a grant for
// each service he is connected to.
TEST(OnlinePrivilege, KicksWhoLostItFromEachServiceAndNobodyElse) {
  BootNetwork();
  Grant("alice", TUNVEX_VPN_OPENVPN);
  Grant("bob", TUNVEX_VPN_OPENVPN);
  StartOpenVpn();
  OpenVpnClient alice("alice");
  OpenVpnClient bob("bob");
  ASSERT_TRUE(alice.Connected() && bob.Connected());

  AddConnection("alice", TUNVEX_VPN_WEBPORTAL, "has no privilege to lose");
  AddConnection("alice", TUNVEX_VPN_S2S, "nor has this");
  for (const auto service :
       {TUNVEX_VPN_L2TP, TUNVEX_VPN_PPTP, TUNVEX_VPN_SSL, TUNVEX_VPN_SSTP, TUNVEX_VPN_RDP}) {
    const std::string network = "10.0." + std::to_string(service);
    AddConnection("alice", service, network + ".1");
    AddConnection("bob", service, network + ".10");
    Grant("bob", service);
  }
  L2TPServer l2tp;
  l2tp.server_ip = "172.21.0.9";
  l2tp.SaveConfig();
  int link = 100;
  for (const char* client : {"10.0.1.1", "10.0.1.10", "10.0.3.1", "10.0.3.10"}) {
    AddPppLink("ppp" + std::to_string(link++), l2tp.server_ip, client);
  }
  FakePppd alices_pppd(l2tp.server_ip, "10.0.1.1");
  FakePppd bobs_pppd(l2tp.server_ip, "10.0.1.10");
  ReplaceProgram(kAccelCmd, AccelCmdHoldingEveryAddress());
  // With this answer, each lookup of alice is followed by a kick.
  ReplaceProgram(kCurl, "echo User is found");
  KickRecorder gateway;

  Revoke("alice", TUNVEX_VPN_OPENVPN);
  {
    // The clock is faked for the check alone and is gone before the polling below.
    FakeClock clock;
    VPNPermisson::CheckOnlineUserPrivilegeMain();
  }

  EXPECT_TRUE(Eventually([&] { return !alice.Program().Running() && !alices_pppd.Running(); }));
  EXPECT_TRUE(bob.Pings());
  EXPECT_TRUE(bobs_pppd.Running());
  EXPECT_THAT(CallsOf(kAccelCmd),
              ElementsAre(StartsWith("show sessions"), "terminate ip 10.0.3.1 hard"));
  EXPECT_THAT(CallsOf(kCurl), ElementsAre(EndsWith("test_online.cgi/tunvex-ssl/10.0.4.1"),
                                          EndsWith("kick.cgi/tunvex-ssl/10.0.4.1"),
                                          EndsWith("test_online.cgi/tunvex-sstp/10.0.5.1"),
                                          EndsWith("kick.cgi/tunvex-sstp/10.0.5.1")));
  EXPECT_THAT(gateway.Kicks(), ElementsAre("alice 10.0.8.1"));
}

// While the first kick runs, alice's L2TP client leaves, and bob's is given its address.
TEST(OnlinePrivilege, SparesWhoeverTookOverAListedConnectionsAddressDuringTheWalk) {
  Grant("bob", TUNVEX_VPN_L2TP);
  // The INSERT below selects bob from the account table, so his row must exist before the program
  // runs.
  Utils::GetDBAccountID(TUNVEX_UG_USER, "bob");
  L2TPServer l2tp;
  l2tp.server_ip = "172.21.0.9";
  l2tp.SaveConfig();
  AddPppLink("ppp100", l2tp.server_ip, "10.0.3.1");
  AddPppLink("ppp101", l2tp.server_ip, "10.0.1.1");
  FakePppd bobs_pppd(l2tp.server_ip, "10.0.1.1");
  ReplaceProgram(kAccelCmd,
                 AccelCmdHoldingEveryAddress(std::string("sqlite3 ") + kDatabaseFile + R"sh( "
      UPDATE connectivity SET time_stop = 1 WHERE signature = '10.0.1.1';
      INSERT INTO connectivity (aid, username, pid, signature, ip_from, time_start)
        SELECT aid, name, 1, '10.0.1.1', '192.0.2.8', 2 FROM account WHERE name = 'bob';")sh"));
  AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.3.1");
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.1.1");

  VPNPermisson::CheckOnlineUserPrivilegeMain();
  EXPECT_THAT(CallsOf(kAccelCmd),
              ElementsAre(StartsWith("show sessions"), "terminate ip 10.0.3.1 hard"));
  EXPECT_TRUE(bobs_pppd.Running());
  // One message only: the L2TP connection that alice had left is not reported as terminated.
  EXPECT_EQ(Query("SELECT message FROM user_log"),
            Lines{"Connection from [192.0.2.7] has been terminated by admin"});
  // Open records have a huge time_stop. Alice's PPTP record is still among them after the kick,
  // since her link ppp100 is still there.
  EXPECT_EQ(Query("SELECT username, signature FROM connectivity WHERE time_stop > 1e18"),
            (Lines{"alice|10.0.3.1", "bob|10.0.1.1"}));
}

// Without a link, a kicked PPTP connection's record is closed.
Lines Kicked() { return Query("SELECT signature FROM connectivity WHERE status"); }

TEST(OnlinePrivilege, JudgesEachConnectionByItsAddress) {
  ASSERT_EQ(VKLIBAppPrivRuleSet(
                {{VKLIB_APP_PRIV_GROUP, 50, ApplicationOf(TUNVEX_VPN_PPTP), {"192.0.2.7"}}}),
            0);
  AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.0.1", "::ffff:192.0.2.7");
  AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.0.2", "192.0.2.70");
  VPNPermisson::CheckOnlineUserPrivilegeMain();
  EXPECT_THAT(Kicked(), ElementsAre("10.0.0.2"));
}

TEST(OnlinePrivilege, GoesOnPastFailuresAndThrowsTheFirst) {
  ReplaceProgram(kCurl, "exit 7");
  // An empty max_connections cannot be read as a number, so the OpenVPN check fails too.
  Shell(R"(sed -i '/^\[openvpn/,/^$/ s/^max_connections=.*/max_connections=""/' )" +
        std::string(kSettingsFile));
  AddConnection("alice", TUNVEX_VPN_SSL, "10.0.0.1");
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
  AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.0.3");

  EXPECT_FAILS(VPNPermisson::CheckOnlineUserPrivilegeMain(), TunvexException,
               "Failed to check sslvpn online client");
  EXPECT_TRUE(Logged("Failed to check online user privilege: Failed to check sslvpn"));
  EXPECT_THAT(Kicked(), ElementsAre("10.0.0.3"));

  // With the SSL grant there is nobody to kick through curl, so the OpenVPN failure, hidden behind
  // the SSL one before, is now the first.
  Grant("alice", TUNVEX_VPN_SSL);
  EXPECT_THROW(VPNPermisson::CheckOnlineUserPrivilegeMain(), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
