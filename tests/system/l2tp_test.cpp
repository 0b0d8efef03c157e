#include <csignal>

#include "include/paths.h"
#include "platform/base/text.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "support/ppp.h"
#include "utils/json.h"
#include "vpn/l2tp_server.h"
#include "vpn/pptp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::HasSubstr;

constexpr char kPlainKey[] = TUNVEX_ETC "/l2tp/ipsec_l2tp.secrets";

std::string L2tpListener() { return Shell("ss -Hlun 'sport = :1701' | awk '{ print $4 }'"); }

// The firewall's rule that keeps L2TP from outside IPsec away from xl2tpd.
constexpr char kPlainL2tpRule[] =
    "INPUT -p udp -m udp --dport 1701 -m policy --dir in --pol none -j DROP";

// The real daemon, dnsmasq, xl2tpd and IPsec daemon, with the service just switched on.
class L2tpService : public testing::Test {
 protected:
  L2tpService() {
    BootNetwork();
    daemon.emplace(kDhcpSocket);
    address = Shell("device-enable-l2tp 'a shared key'");
  }

  std::optional<Daemon> daemon;
  std::string address;
};

TEST_F(L2tpService, LeasesItsAddressKeepsItOverRestartsAndGivesItBack) {
  EXPECT_THAT(address, testing::StartsWith("172.21.0."));
  EXPECT_TRUE(Exists("/sys/class/net/vbr3/brif/tap_vbr3"));
  EXPECT_TRUE(BecomesLeased(address));
  EXPECT_EQ(L2tpListener(), "192.0.2.2:1701");
  EXPECT_THAT(Shell("ipsec whack --status"), HasSubstr("\"l2tp\": 192.0.2.2"));
  EXPECT_FALSE(Exists(kPlainKey));

  // With a client connected, the address is one of the device's own.
  AddPppLink("ppp100", address, "10.0.0.1");
  L2TPServer().Restart();
  EXPECT_FALSE(Logged("GetServerIPFromIPPool error"));
  EXPECT_EQ(L2TPServer().server_ip, address);
  EXPECT_EQ(L2tpListener(), "192.0.2.2:1701");
  EXPECT_EQ(ReadText(kDhcpStaticHostsFile),
            "dhcp-host=02:11:32:31:87:01,tunvex-l2tp," + address + ",86400\n");
  ASSERT_TRUE(Eventually([&] { return RecordedAddresses() == Lines{address}; }));
  EXPECT_EQ(ParseJson(ReadText(kDaemonLeaseFile)).value()[address],
            ParseJson(R"({"server_ip": "172.21.0.1", "client_mac": "02:11:32:31:87:01",
                          "vpn_type": 1})"));

  PPTPServer().Restart();
  const std::string pptp_address = PPTPServer().server_ip;
  L2TPServer().Stop();
  EXPECT_TRUE(BecomesFree(address));
  EXPECT_EQ(RecordedAddresses(), Lines{pptp_address});
  EXPECT_EQ(L2tpListener(), "");
  EXPECT_FALSE(Succeeds("ipsec whack --status 2>&1"));
}

TEST_F(L2tpService, TakesACallWhosePppdAKickFinds) {
  // Both ends run this in the place of pppd.
  ReplaceProgram("/usr/sbin/pppd",
                 "trap 'echo \"$*\" >>/run/ended; exit' TERM\n"
                 "while sleep 0.1; do :; done");
  WriteText("/run/caller.conf", "[lac device]\nlns=192.0.2.2\nautodial=yes\n");
  const Process caller(
      "exec ip netns exec wan xl2tpd -D -c /run/caller.conf -p /run/caller.pid "
      "-C /run/caller.control 2>/dev/null");
  // This kernel has no ESP, so the call comes in plain, and the firewall keeps it from xl2tpd
  // until the rule is gone. The caller tries again.
  ASSERT_TRUE(Eventually([] { return PlainL2tpDropped() > 0; }));
  EXPECT_EQ(CallsOf("/usr/sbin/pppd"), Lines{});
  Shell(std::string("iptables -D ") + kPlainL2tpRule);
  const std::string arguments = address + ":10.0.0.0 auth file " TUNVEX_ETC "/l2tp/options.xl2tpd";
  ASSERT_TRUE(Eventually(
      [&] { return vosk::Contains(vosk::Join(CallsOf("/usr/sbin/pppd"), "\n"), arguments); }));

  AddPppLink("ppp100", address, "10.0.0.0");
  L2TPServer().KickConnection(AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.0"));
  EXPECT_TRUE(Eventually([&] { return Succeeds("grep -sF '" + arguments + "' /run/ended"); }));
}

TEST_F(L2tpService, LeavesNoPlainKeyWhenTheIPsecDaemonRefusesItsConnection) {
  Shell("echo '\tnonsense=1' >>" TUNVEX_ETC "/l2tp/ipsec_l2tp.conf");
  EXPECT_FAILS(L2TPServer().Restart(), InternalErrorException, "");
  EXPECT_FALSE(Exists(kPlainKey));
  EXPECT_EQ(L2tpListener(), "");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
