/*
 * Checks that booting starts each enabled service once, even when boots repeat or overlap, and
 * that a new daemon takes over the lease of a client still online. The tests run the package's
 * boot script and compare listeners, recorded program calls or the DHCP log.
 */
#include <csignal>

#include "include/paths.h"
#include "support/leases.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Restart, ABootStartsTheEnabledServicesOnce) {
  BootNetwork();
  Shell(R"(sed -i '/^\[openvpn\]/,/^\[/ s/^enable=.*/enable="yes"/' )" +
        std::string(kSettingsFile));
  {
    const Daemon daemon(kDhcpSocket);
    Shell("device-enable-l2tp secret");
  }
  Shell("cd " TUNVEX_TARGET "/scripts; ./xl2tpd.sh stop; /usr/vosk/share/services/dhcpd stop");
  Shell("ip link delete vbr3; " TUNVEX_TARGET "/scripts/boot.sh network");
  const Process daemon("exec tunvexd");
  const std::string listeners = "ss -Hlunp | grep ':1194 '; ss -Hlunp | grep ':1701 '";
  Shell(TUNVEX_TARGET "/scripts/boot.sh services");
  ASSERT_TRUE(Eventually([&] { return Succeeds(listeners); }));

  // The listing names the listening processes with their ids, so an equal text after the second
  // boot means that neither service was restarted.
  const std::string before = Shell(listeners);
  Shell(TUNVEX_TARGET "/scripts/boot.sh services");
  EXPECT_EQ(Shell(listeners), before);
}

TEST(Restart, TwoBootsAtOnceStartTheServicesOnce) {
  BootNetwork();
  const Process daemon("exec tunvexd");
  // The half second keeps the first boot busy while the second one runs into it.
  ReplaceProgram(kPackageTool, "sleep 0.5");
  Shell(TUNVEX_TARGET "/scripts/boot.sh services & " TUNVEX_TARGET
                      "/scripts/boot.sh services; wait");
  EXPECT_EQ(CallsOf(kPackageTool), Lines{"services list"});
}

TEST(Restart, AKilledDaemonsSuccessorRenewsTheLeaseOfAnOnlineClient) {
  BootNetwork();
  Daemon killed(kDhcpSocket);
  const std::string address = RequestAddress();
  ASSERT_TRUE(BecomesLeased(address));
  AddConnection("alice", TUNVEX_VPN_L2TP, address);
  killed.Stop(SIGKILL);

  const Daemon successor(kDhcpSocket);
  const std::string acks = "grep -c 'DHCPACK(vbr3) " + address + " ' /var/log/messages || true";
  // One acknowledgement answers the killed daemon's request and the second its successor's
  // renewal.
  EXPECT_TRUE(Eventually([&] { return Shell(acks) == "2"; }));
  EXPECT_TRUE(BecomesLeased(address));
  EXPECT_EQ(RecordedAddresses(), Lines{address});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
