/*
 * Drives the installed IPsec scripts and daemon through IPsecServer and checks the outcome with
 * ipsec whack, the system log and the files below /run/pluto. Each test boots the sandbox network,
 * adds sites whose ids count up from 1, and looks at what the daemon does with the connections
 * called "tunnel" plus the id. Later steps name those ids as literals, so the order of the AddSite
 * calls within a test matters.
 */
#include <thread>

#include "daemon/daemon_s2s.h"
#include "platform/base/text.h"
#include "s2svpn/ipsec_names.h"
#include "support/matchers.h"
#include "support/sites.h"

// The real script and the real daemon. Tunnels get as far as authentication on any kernel; carrying
// traffic would need ESP.
namespace VOSK::Tunvex::test {
namespace {

using testing::HasSubstr;
using testing::Not;

std::string DaemonStatus() { return Shell("ipsec whack --status"); }

// sort -u folds the many status lines of a connection into one name and xargs joins the names with
// blanks. The pipeline's status is that of xargs, so no tunnel at all gives an empty string and
// not a throw.
std::string LoadedTunnels() {
  return Shell("ipsec whack --status | grep -o 'tunnel[0-9]*' | sort -u | xargs");
}

// A tunnel to a network of its own behind the host "wan", which answers no IPsec: it stays down.
std::function<void(IPsecSite&)> To(const char* subnet, bool enable = true) {
  return [=](IPsecSite& site) { site.remote_lan = {subnet}, site.enable = enable; };
}

// whack ends with a failure when it cannot reach pluto, so the exit status alone answers.
bool DaemonRuns() { return Succeeds("ipsec whack --trafficstatus 2>/dev/null"); }

struct Exchange {
  const char* name;
  int ike_version;
  int mode;
  const char* success;
};

class TwoDevices : public testing::TestWithParam<Exchange> {};

TEST_P(TwoDevices, AuthenticateEachOtherWithASiteAndItsImport) {
  BootNetwork();
  const int id = AddSite([](IPsecSite& site) {
    // In Libreswan's terms "add" loads a connection without starting it, which leaves the first
    // move to the peer.
    site.auto_mode = "add";
    site.ike_version = GetParam().ike_version, site.mode = GetParam().mode;
    site.remote_public_ip = "there.example", site.remote_id_type = "fqdn";
    site.local_lan.emplace_back("192.168.2.0/24");
    site.phase1_encryption = {"AES256", "AES128"};
    site.phase1_dh_group = 20;
    site.dpd_enable = true, site.dpd_interval = 30, site.dpd_timeout = 120;
  });
  ConnectPeer(id);

  // One line from each daemon. The group is the chosen one, although the first proposal won.
  const std::string count =
      vosk::Format("grep -E '%s' /var/log/messages | grep -o 'pluto[[][0-9]*' | sort -u | wc -l",
                   GetParam().success);
  // Both daemons write to the same log and mark their lines with their process id, as in
  // pluto[123]. Distinct ids are counted, so repeated lines from one end still give "1".
  EXPECT_TRUE(Eventually([&] { return Shell(count) == "2"; })) << ReadText("/var/log/messages");
  EXPECT_TRUE(Succeeds("grep -qE 'cipher=AES_CBC_256 .* group=DH20' /var/log/messages"));
}

// The third value is site.mode, 1 for main mode and 0 for aggressive mode. The last is a grep -E
// pattern, in which the dot before "auth" matches any one character. The name becomes the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Libreswan, TwoDevices,
    testing::Values(Exchange{"IKEv2", 2, 1, "established IKE SA; authenticated"},
                    Exchange{"MainMode", 1, 1, "IKE SA established .auth=PRESHARED_KEY"},
                    Exchange{"AggressiveMode", 1, 0, "IKE SA established .auth=PRESHARED_KEY"}),
    [](const auto& test) { return test.param.name; });

TEST(Libreswan, TurnsAwayAPeerWithAnotherKey) {
  BootNetwork();
  ConnectPeer(AddSite([](IPsecSite& site) { site.auto_mode = "add"; }),
              [](IPsecSite& site) { site.psk = "a different key of some length"; });
  // The refusal is awaited first: the check for the success text would otherwise pass merely
  // because nothing had been logged yet.
  EXPECT_TRUE(Eventually([] { return Logged("AUTHENTICATION_FAILED"); }));
  EXPECT_FALSE(Logged("established IKE SA"));
}

TEST(Libreswan, RunsForAsLongAsItHasAConnection) {
  BootNetwork();
  const auto pluto = [](const std::string& command) {
    Shell("cd " TUNVEX_SCRIPTS " && . ./common.sh && . ./pluto.sh && " + command);
  };
  AddSite([](IPsecSite& site) { site.nat_traversal = ""; });
  WriteText("/tmp/key", "%any %any: PSK \"the other service's key\"\n");
  // The text goes through the shell's printf, hence %%any for %any and a doubled backslash that
  // leaves \n for printf to expand.
  pluto(
      "printf 'conn other\\n left=192.0.2.2\\n right=%%any\\n authby=secret\\n auto=add\\n' | "
      "pluto_load other /tmp/key && rm /tmp/key");

  IPsecServer().DelTunnel(1);
  EXPECT_THAT(DaemonStatus(), testing::AllOf(HasSubstr("\"other\""), Not(HasSubstr("tunnel1"))));
  // Deleting the site must not take the other service's key along, although /tmp/key is gone by
  // now.
  EXPECT_THAT(Shell("ipsec whack --listall"), HasSubstr("PSK %any %any"));

  AddSite();
  pluto("pluto_unload other && pluto_stop_if_idle");
  EXPECT_THAT(DaemonStatus(), testing::AllOf(HasSubstr("tunnel1"), Not(HasSubstr("\"other\""))));
  IPsecServer().DelTunnel(1);
  EXPECT_FALSE(DaemonRuns());
  EXPECT_FALSE(Succeeds("grep -rq PSK /run/pluto/loaded"));
}

TEST(Libreswan, ComesBackWithEveryEnabledSiteThatItAccepts) {
  BootNetwork();
  AddSite(To("10.1.0.0/24"));
  // The daemon refuses group 2, so adding throws, but the site is kept with id 2 and the next two
  // become 3 and 4.
  EXPECT_FAILS(AddSite([](IPsecSite& site) { To("10.2.0.0/24")(site), site.phase1_dh_group = 2; }),
               InternalErrorException, "");
  EXPECT_TRUE(Logged("the IPsec daemon refuses tunnel2"));
  AddSite(To("10.3.0.0/24", false));
  AddSite(To("10.4.0.0/24"));

  IPsecServer().Stop();
  EXPECT_FALSE(DaemonRuns());
  // Start throws because of tunnel 2, yet it has to load the others. Tunnel 3 is absent because it
  // is disabled.
  EXPECT_FAILS(IPsecServer().Start(), InternalErrorException, "");
  EXPECT_EQ(LoadedTunnels(), "tunnel1 tunnel4");

  // After a crash, re-adding one tunnel is enough.
  Shell("kill -KILL $(cat /run/pluto/pluto.pid)");
  // The state filter leaves out zombies: a killed pluto that its parent has not collected still
  // has a process entry.
  ASSERT_TRUE(Eventually([] { return !Succeeds("pgrep -x -r R,S,D pluto"); }));
  IPsecServer server;
  server.AddTunnel(server.sites.at(4));
  EXPECT_EQ(LoadedTunnels(), "tunnel1 tunnel4");
}

// The watchdog reads the sites and then re-adds those that stay down, one by one: time enough for
// an administrator to add one and delete another.
TEST(Libreswan, LoadsWhatAnAdministratorChangesDuringAWatchdogPass) {
  BootNetwork();
  for (const char* subnet : {"10.1.0.0/24", "10.2.0.0/24", "10.3.0.0/24"}) AddSite(To(subnet));
  S2sWatchdog watchdog;
  watchdog.Pass();

  // The next pass waits once it knows which tunnels are down.
  Shell("cp /usr/sbin/ipsec /tmp/ipsec && touch /tmp/hold");
  // Removing /tmp/hold succeeds once, so just one status call is held. /tmp/held tells that the
  // real answer has been taken, /tmp/go lets it return, and the deadline of 30 seconds keeps a
  // failing test from hanging.
  ReplaceProgram("/usr/sbin/ipsec", R"sh(
if [ "$*" = "whack --trafficstatus" ] && rm /tmp/hold 2>/dev/null; then
  /tmp/ipsec "$@"
  status=$?
  touch /tmp/held
  deadline=$(($(date +%s) + 30))
  while [ ! -e /tmp/go ] && [ "$(date +%s)" -lt $deadline ]; do sleep 0.1; done
  exit $status
fi
exec /tmp/ipsec "$@")sh");
  std::thread pass([&] { EXPECT_NO_THROW(watchdog.Pass()); });
  // An expectation and not an assertion: leaving the test here would destroy a joinable thread,
  // which ends the whole program.
  EXPECT_TRUE(Eventually([] { return Exists("/tmp/held"); }));
  EXPECT_EQ(AddSite(To("10.4.0.0/24")), 4);
  IPsecServer().DelTunnel(2);
  WriteText("/tmp/go", "");
  pass.join();

  // The line for 3 proves that the pass got as far as restarting tunnels, so the missing line for
  // 2 means that it was left out.
  EXPECT_TRUE(Logged("i restart the s2s tunnel: 3"));
  EXPECT_FALSE(Logged("i restart the s2s tunnel: 2"));
  std::string listed;
  for (const auto& [id, site] : IPsecServer().sites) listed += std::to_string(id);
  EXPECT_EQ(listed, "134");
  EXPECT_EQ(LoadedTunnels(), "tunnel1 tunnel3 tunnel4");
  EXPECT_FALSE(Exists(TunnelFileOf(2)));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
