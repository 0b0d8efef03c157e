/*
 * Moves the portal, the VPN daemon and the gateway's site on and off shared ports and checks who
 * listens and who answers afterwards. The helpers save settings and then start or stop a service,
 * as separate objects would in real use, so state passes between steps only through the settings
 * file and the running processes. When daemon and portal want the same port, the daemon takes it
 * and forwards to the portal on 8591, or to the web server on 8891 when no portal runs behind it.
 * Stopping a service must hand its port back to the previous holder.
 */
#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/stand_ins.h"
#include "utils/utils.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "vpn/vpnconf.h"
#include "webportal/webportal.h"

// The real web server and scripts, judged by which process listens afterwards.
namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The web server's site behind port 8891, checked both as a file and by fetching from it.
constexpr char kPortalSite[] =
    "/etc/httpd/sites-enabled/VOSK.QDS.Tunvex.WebPortal.Application.alt_port_ssl.conf";
// This file is absent while another service borrows the gateway's port.
constexpr char kGatewaySite[] =
    "/etc/httpd/sites-enabled/"
    "VOSK.QDS.Tunvex.WebPortal.Application.RemoteDesktop.alt_port_ssl.conf";

void StartPortal(int port) {
  WebPortal portal;
  portal.conf.enable = true;
  portal.conf.https_port = port;
  portal.SaveConfig();
  portal.Start();
}

void StopPortal() {
  WebPortal portal;
  portal.conf.enable = false;
  portal.SaveConfig();
  portal.Stop(nullptr);
}

// Saving comes first, because Start() refuses a daemon that the saved settings disable.
// StopDaemon() saves before Stop() for the matching reason.
template <class Server = SslVPNServer>
void StartDaemon(int port) {
  Server server;
  server.enable = true;
  server.port = port;
  server.SaveConfig();
  server.Start();
}

template <class Server = SslVPNServer>
void StopDaemon() {
  Server server;
  server.enable = false;
  server.SaveConfig();
  server.Stop();
}

void PublishGateway(int port) {
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.https_port = port;
  gateway.SaveConfig();
  gateway.EnableAltPort();
}

// Certificates are not verified (-k), as the request goes to a bare loopback address.
std::string Fetch(int port, const std::string& path = "/") {
  return Shell("curl -ks https://127.0.0.1:" + std::to_string(port) + path);
}

// One line of checksum, size and path for each file, in sorted order, so comparing two results
// reveals a changed, added or removed file. The run directory is not covered.
std::string AllSettings() {
  return Shell("find " TUNVEX_ETC " /etc/httpd /usr/local/etc -type f | sort | xargs cksum");
}

class PortSharing : public testing::Test {
 protected:
  void SetUp() override {
    clock_.real_pause = 200ms;
    InstallStandIns();
    // Each document root gets its own text, so a fetched /page tells which site answered.
    WriteText(TUNVEX_TARGET "/ui/remotedesktop/page", "gateway");
    WriteText(TUNVEX_TARGET "/ui/webportal/page", "portal");
    WriteText(TUNVEX_TARGET "/ui/sslvpn/page", "sslvpn");
    Utils::ReloadWebService();
    // The tests start from the web server holding 443 with its redirect; without that, their later
    // expectations would mean nothing.
    ASSERT_EQ(ListenerOn(443), "apache2");
  }

  // No move may cost the device its own web interface.
  void TearDown() override { EXPECT_EQ(ListenerOn(8000), "apache2"); }

  FakeClock clock_;
};

// Plain function pointers let the portal and the daemon run through the same tests. The program is
// the name expected from ListenerOn() and also the suffix of the test's name.
struct Service {
  const char* program;
  void (*start)(int port);
  void (*stop)();
};

class EitherService : public PortSharing, public testing::WithParamInterface<Service> {};

INSTANTIATE_TEST_SUITE_P(PortSharing, EitherService,
                         testing::Values(Service{"vpnportal", StartPortal, StopPortal},
                                         Service{"vpnserver", StartDaemon<>, StopDaemon<>}),
                         [](const auto& service) { return service.param.program; });

TEST_P(EitherService, LeavesAFreePortFree) {
  GetParam().start(4443);
  EXPECT_EQ(ListenerOn(4443), GetParam().program);
  EXPECT_EQ(ListenerOn(443), "apache2");
  GetParam().stop();
  EXPECT_EQ(ListenerOn(4443), "");
  EXPECT_FALSE(Exists(kPortalSite));
}

TEST_P(EitherService, BorrowsPort443FromTheRedirect) {
  GetParam().start(443);
  EXPECT_EQ(ListenerOn(443), GetParam().program);
  GetParam().stop();
  // The text of the redirect is checked, since a listening apache2 alone would not prove that the
  // redirect itself is back.
  EXPECT_THAT(Fetch(443), HasSubstr("http://127.0.0.1:8000/"));
}

TEST_P(EitherService, BorrowsTheGatewaysPort) {
  // The redirect must be off for the gateway's site to have 443 in the second round.
  Utils::DisableHttpd443Redirect();
  for (const int port : {9443, 443}) {
    PublishGateway(port);
    GetParam().start(port);
    EXPECT_EQ(ListenerOn(port), GetParam().program);
    EXPECT_FALSE(Exists(kGatewaySite));
    GetParam().stop();
    EXPECT_EQ(Fetch(port, "/page"), "gateway");
  }
}

TEST_F(PortSharing, AHolderThatCannotBeMovedIsAConflictAndNothingChanges) {
  const Process stranger("exec socat TCP4-LISTEN:4443,fork -");
  ASSERT_TRUE(Eventually([] { return ListenerOn(4443) == "socat"; }));
  // Enabled in the saved settings, so that server.Start() below gets as far as the port instead of
  // being refused for the settings. The snapshot is taken after this save.
  SslVPNServer enabled;
  enabled.enable = true;
  enabled.SaveConfig();
  const std::string before = AllSettings();
  // 4443 belongs to a foreign process and 8000 to the web server's own interface; neither can be
  // moved away.
  for (const int port : {4443, 8000}) {
    WebPortal portal;
    SslVPNServer server;
    portal.conf.enable = server.enable = true;
    portal.conf.https_port = server.port = port;
    EXPECT_FAILS(portal.Start(), PortConflictException, "");
    EXPECT_FAILS(server.Start(), PortConflictException, "");
    // The daemon treats releasing a port it could not have had as an error, while the portal's
    // ReleasePort() returns quietly.
    EXPECT_FAILS(server.ReleasePort(nullptr), PortConflictException, "Impossible!");
    portal.ReleasePort(nullptr);
  }
  EXPECT_TRUE(Logged("Port 8000 was used by other service"));

  RemoteDesktop gateway;
  gateway.https_port = 4443;
  EXPECT_FAILS(gateway.EnableAltPort(), PortConflictException, "");

  EXPECT_EQ(AllSettings(), before);
  EXPECT_EQ(ListenerOn(4443), "socat");
  // No pid file or other run file is left by the failed starts.
  EXPECT_EQ(Shell("ls " TUNVEX_RUN), "");
}

TEST_F(PortSharing, ThePortalStartsAndStopsBehindTheDaemon) {
  StartDaemon(443);
  StartPortal(443);
  // The daemon's answer names the port it forwards to, so this shows that it learned of the portal
  // that started after it.
  EXPECT_EQ(Fetch(443), "vpnserver to 8591");
  EXPECT_EQ(ListenerOn(8591), "vpnportal");

  StopPortal();
  EXPECT_EQ(Fetch(443), "vpnserver to 8891");
  EXPECT_EQ(ListenerOn(8591), "");
  EXPECT_EQ(ListenerOn(8891), "apache2");
}

TEST_F(PortSharing, TheDaemonStepsInFrontOfThePortalAndOutAgain) {
  StartPortal(4443);
  // Starting the portal also records its port in the daemon's settings, which a new object loads.
  EXPECT_EQ(SslVPNServer().webportal_ui_port, 4443);
  StartDaemon(4443);
  EXPECT_EQ(Fetch(4443), "vpnserver to 8591");
  EXPECT_EQ(ListenerOn(8591), "vpnportal");

  StopDaemon();
  EXPECT_EQ(ListenerOn(4443), "vpnportal");
  EXPECT_EQ(ListenerOn(8591), "");
  // Once the portal is back on its own port, the stored target is the web server's 8891 again.
  EXPECT_EQ(SslVPNServer().webportal_port, 8891);
}

// A daemon's object built before another writer stored the port that the portal has left behind:
// when it takes the portal's port, the port that it moves the portal to is stored, though that is
// the port that the object loaded.
TEST_F(PortSharing, TheDaemonStoresWhereItMovesThePortalWhateverWasStoredMeanwhile) {
  StartPortal(4443);
  SslVPNServer behind;
  // The values run as follows: 8591 is stored and loaded by the older object, another process then
  // stores 8891, and Start() must store 8591 again. Comparing with the loaded 8591 would find no
  // change and leave 8891 in place.
  behind.webportal_port = 8591;
  behind.SaveConfig();
  SslVPNServer older;
  older.enable = true;
  older.port = 4443;
  older.SaveConfig();
  ASSERT_TRUE(InProcesses(1, [](int) {
    SslVPNServer other;
    other.webportal_port = 8891;
    other.SaveConfig();
  }));

  older.Start();
  EXPECT_EQ(SslVPNServer().webportal_port, 8591);
  EXPECT_EQ(Fetch(4443), "vpnserver to 8591");
  EXPECT_EQ(ListenerOn(8591), "vpnportal");
}

// The daemon serves what the saved settings enable, so either call would leave it as it is.
template <class Server>
void ExpectHeldToTheSavedSettings(const std::string& name) {
  SCOPED_TRACE(name);
  Server server;
  server.SaveConfig();
  // Changed in memory only, so the file still says disabled and Start() must refuse. Further down,
  // enable is cleared in the same way to make Stop() refuse.
  server.enable = true;
  const std::string not_started = "Not started: the saved settings disable " + name;
  EXPECT_FAILS(server.Start(), InternalErrorException, not_started.c_str());
  EXPECT_TRUE(Logged(not_started));
  EXPECT_EQ(ListenerOn(443), "apache2");
  EXPECT_THAT(Fetch(443), HasSubstr("http://127.0.0.1:8000/"));

  server.SaveConfig();
  server.Start();
  server.enable = false;
  const std::string not_stopped = "Not stopped: the saved settings enable " + name;
  EXPECT_FAILS(server.Stop(), InternalErrorException, not_stopped.c_str());
  EXPECT_EQ(ListenerOn(443), "vpnserver");

  server.SaveConfig();
  server.Stop();
  EXPECT_EQ(ListenerOn(443), "apache2");
}

TEST_F(PortSharing, TheDaemonIsNeitherStartedNorStoppedAgainstItsSavedSettings) {
  ExpectHeldToTheSavedSettings<SslVPNServer>("the SSL VPN");
  ExpectHeldToTheSavedSettings<SstpServer>("SSTP");
}

// As after a reboot, when the portal happens to be started first.
TEST_F(PortSharing, ThePortalDoesNotStartADaemonThatIsOnlyEnabled) {
  SslVPNServer server;
  server.enable = true;
  server.SaveConfig();
  StartPortal(443);
  // The daemon is not running, so the portal takes 443 itself rather than going to 8591.
  EXPECT_EQ(ListenerOn(443), "vpnportal");
}

TEST_F(PortSharing, TheLastProtocolToStopGivesThePortBack) {
  StartDaemon<SslVPNServer>(443);
  const std::string pid = ReadText(TUNVEX_RUN "/vpnserver.pid");
  StartDaemon<SstpServer>(443);
  StopDaemon<SslVPNServer>();
  EXPECT_EQ(ListenerOn(443), "vpnserver");
  // Both protocols are served by one process, and the same pid shows that it was not restarted
  // when the first of them stopped.
  EXPECT_EQ(ReadText(TUNVEX_RUN "/vpnserver.pid"), pid);

  // SSTP is still enabled in the saved settings, yet this form of Stop() goes through, unlike the
  // one without arguments.
  SstpServer().Stop(true, nullptr);
  EXPECT_EQ(ListenerOn(443), "apache2");
  // Without the move, the daemon cannot have its port.
  EXPECT_FAILS(SstpServer().Restart(true), InternalErrorException, "");
}

TEST_F(PortSharing, AChangeOfPortHandsTheOldOneBack) {
  StartPortal(4443);
  StartDaemon(443);
  // Built before the save, so it still holds port 443 when ReloadConfig() compares old and new.
  // The old portal further down is loaded early for the same reason.
  SslVPNServer old_server;
  SslVPNServer server;
  server.port = 4443;
  server.SaveConfig();
  server.ReloadConfig(&old_server, SslServerBase::kOccupyPort | SslServerBase::kReleasePort);
  // Taking 4443 pushed the portal to 8591, while 443 went back to the web server.
  EXPECT_EQ(Fetch(4443), "vpnserver to 8591");
  EXPECT_EQ(ListenerOn(443), "apache2");

  WebPortal old_portal;
  WebPortal portal;
  portal.conf.https_port = 443;
  portal.SaveConfig();
  portal.Stop(&old_portal);
  portal.Start();
  // The portal left its place behind the daemon for a port of its own, so the daemon forwards to
  // the web server again.
  EXPECT_EQ(Fetch(4443), "vpnserver to 8891");
  EXPECT_EQ(ListenerOn(443), "vpnportal");
}

TEST_F(PortSharing, TheWebServerServesEachFormOfThePortalsSite) {
  // The alias is prefix, dot and domain: "vpn" and "example.com" give vpn.example.com, and two
  // empty parts leave just the dot. With the SSL VPN on and the portal off it is "*" instead,
  // whatever the names are.
  const struct {
    bool ssl_vpn, portal, gateway;
    const char *prefix, *domain, *alias;
  } cases[] = {
      {true, true, false, "vpn", "example.com", "vpn.example.com"},
      {true, false, true, "vpn", "example.com", "*"},
      {false, true, false, "", "bücher.example", ".bücher.example"},
      {false, false, true, "", "", "."},
  };
  for (const auto& c : cases) {
    SslVPNServer server;
    WebPortal portal;
    RemoteDesktop gateway;
    server.enable = c.ssl_vpn;
    portal.conf.enable = c.portal;
    portal.conf.service_prefix = c.prefix;
    portal.conf.domain_name = c.domain;
    gateway.enable = c.gateway;
    server.SaveConfig();
    portal.SaveConfig();
    gateway.SaveConfig();

    WebPortal::UpdateAltPort();
    EXPECT_THAT(ReadText(kPortalSite), HasSubstr("ServerAlias " + std::string(c.alias) + "\n"));
    // The "*" form must not serve the portal's pages, while every form serves the SSL VPN's page
    // at the root.
    const bool full = c.alias[0] != '*';
    EXPECT_TRUE(Eventually([&] { return (Fetch(8891, "/webportal/page") == "portal") == full; }));
    EXPECT_EQ(Fetch(8891, "/page"), "sslvpn");
  }
}

TEST_F(PortSharing, NamesThatWouldChangeTheSiteAreRefusedBeforeAnyFileChanges) {
  const std::string before = AllSettings();
  // Each of these could end or extend a directive in the web server's configuration, or be
  // expanded or matched as a pattern there: the first would add a second Listen line.
  for (const char* name : {"a\nListen 81", "a b", "a\\", "a\"", "${PATH}", "a>", "*"}) {
    for (std::string WPConf::*field : {&WPConf::service_prefix, &WPConf::domain_name}) {
      WebPortal portal;
      portal.conf.*field = name;
      EXPECT_FAILS(portal.SaveConfig(), InternalErrorException, "");
      EXPECT_FAILS(portal.Start(), InternalErrorException, "");
    }
    SstpServer sstp;
    sstp.enable = true;
    sstp.domain_name = name;
    EXPECT_FAILS(sstp.SaveConfig(), InternalErrorException, "");
  }
  EXPECT_EQ(AllSettings(), before);

  // Writing through VPNConf bypasses the check in SaveConfig(), so publishing the site has to
  // check the stored name once more.
  VPNConf edited_by_hand("webportal");
  edited_by_hand.SetText("domain_name", "a b");
  edited_by_hand.Save();
  EXPECT_FAILS(WebPortal::EnableAltPort(false), TunvexException, "");
  EXPECT_FALSE(Exists(kPortalSite));
}

TEST_F(PortSharing, ASiteThatCannotBePublishedThrowsAndLeavesTheOldOne) {
  PublishGateway(9443);
  const std::string before = AllSettings();
  RemoteDesktop gateway;
  gateway.https_port = 8000;  // a second Listen for the web server's own port
  EXPECT_FAILS(gateway.EnableAltPort(), InternalErrorException, "");
  EXPECT_EQ(AllSettings(), before);

  gateway.https_port = 9444;
  // The second and third failures come from a full disk where the site is written and from the
  // removal of the files under etc/remotedesktop.
  FillDisk("/etc/httpd/sites-enabled");
  EXPECT_FAILS(gateway.EnableAltPort(), InternalErrorException, "");
  Shell("rm " TUNVEX_TARGET "/etc/remotedesktop/*");
  EXPECT_FAILS(gateway.EnableAltPort(), FileOperationException, "");
  // The reload makes the web server read its files again, so the answer on 9443 proves that the
  // old site is intact on disk and not just in memory.
  Utils::ReloadWebService();
  EXPECT_EQ(Fetch(9443, "/page"), "gateway");
}

TEST_F(PortSharing, ANewDynamicDnsNameRestartsThePortalUnderIt) {
  const auto update = [](const char* file) {
    WriteText("/etc/ddns.conf", file);
    WebPortal::UpdateVoskarDDNSDomainName();
    return WebPortal().conf.domain_name;
  };
  // The pid file's content changes when the portal is restarted and stays the same when it is left
  // alone.
  const auto proxy = [] { return ReadText(TUNVEX_RUN "/vpnportal.pid"); };
  StartPortal(4443);
  const std::string first = proxy();
  // The portal does not take its name from dynamic DNS yet, so the file's host name is ignored.
  EXPECT_EQ(update("[Voskar]\nhostname=manual.example\n"), "");

  WebPortal portal;
  portal.conf.domain_type = TUNVEX_WP_DOMAIN_VOSKAR_DDNS;
  portal.SaveConfig();
  EXPECT_EQ(update("[Other]\n[Voskar]\nhostname=Home.Example\n"), "home.example");
  EXPECT_THAT(ReadText(kPortalSite), HasSubstr(" vpn.home.example\n"));
  EXPECT_EQ(ListenerOn(4443), "vpnportal");
  const std::string second = proxy();
  EXPECT_NE(second, first);

  // Names are compared in lower case: this is the same name, so there is no restart.
  EXPECT_EQ(update("[Voskar]\nhostname=HOME.example\n"), "home.example");
  EXPECT_FAILS(update("[Voskar]\nhostname=a b\n"), InternalErrorException, "");
  // Without the section that holds the name, the domain reads as empty, but the portal keeps
  // running and nothing more is logged.
  EXPECT_EQ(update("[Other]\nhostname=other.example\n"), "");
  EXPECT_EQ(proxy(), second);
  EXPECT_EQ(Query("SELECT message FROM admin_log"),
            Lines{"[WebVPN] Settings changed: [Domain name [->home.example]]"});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
