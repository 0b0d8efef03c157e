/*
 * Tests how the SSL VPN and SSTP servers share one daemon JSON file, and how they change routes
 * and end clients through that daemon. The save tests write the file from the shipped defaults,
 * save through one server object and read back through a fresh one, so that values held only in
 * memory cannot pass. The route and kick tests start a daemon and look at the requests it
 * received, at the connection records, or at the calls of a replaced program.
 */
#include "include/paths.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "support/stand_ins.h"
#include "utils/json.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::test {
namespace {

constexpr char kDaemonFile[] = TUNVEX_ETC "/sslvpn/vpnserver.conf";
constexpr char kCheckFailure[] = "Failed to check sslvpn online client";

Json::Value Parsed(const std::string& text) { return ParseJson(text).value(); }

// Filters the shipped defaults, not the current file, so each call discards earlier edits and
// saves.
void EditDaemonFile(const std::string& filter) {
  WriteText(kDaemonFile, Shell("jq '" + filter + "' " TUNVEX_TARGET "/defaults/sslvpn/*.conf"));
}

template <class Server>
void ExpectRoundTrip(const Json::Value& settings) {
  Server server;
  server.SetConfig(settings);
  server.SaveConfig();
  Json::Value loaded;
  Server().GetConfig(loaded);
  for (const std::string& key : settings.getMemberNames()) EXPECT_EQ(loaded[key], settings[key]);
}

TEST(SslServers, EachSavesItsOwnPartOfTheDaemonsFile) {
  TakePoolIds({7, 12});
  // An unknown key and a rule that is no string: the save must keep the first and drops the
  // second.
  EditDaemonFile(R"(.log = "kept" | .vpn.route.rules = ["7", 5, "12"])");
  ExpectRoundTrip<SslVPNServer>(Parsed(R"({"enable": true, "port": 4443, "ippool": "vbr3",
      "deny_duplicate_login": true, "client_num": 5, "tls_mode": "old", "reconnect": true,
      "enable_split_tunnel": true})"));
  ExpectRoundTrip<SstpServer>(Parsed(R"({"enable": true, "port": 5443, "ippool": "vbr3",
      "deny_duplicate_login": true, "client_num": 6, "domain_name": "example.com",
      "domain_type": "voskar_ddns"})"));

  // Compares the whole file, so a part lost in the second save fails here. Split tunnelling turns
  // the default route off, and the rules come back in text order, "12" before "7".
  EXPECT_EQ(Parsed(ReadText(kDaemonFile)), Parsed(R"({
      "log": "kept",
      "vpn": {
        "config": {"enable_reconnect": true, "tls_mode": "old"},
        "port": {"ssl": {"enable": true, "port": 4443}, "sstp": {"enable": true, "port": 5443}},
        "route": {"default": false, "rules": ["12", "7"]}
      },
      "webportal": {"port": 8891, "ui_port": 443}})"));
  EXPECT_EQ(WebPortal().conf.domain_name, "example.com");
  EXPECT_EQ(WebPortal().conf.service_prefix, "vpn");
  EXPECT_THAT(ReadText(TUNVEX_ETC "/TunvexServer.sc"),
              testing::HasSubstr("[tun_vex_sslvpn]\n\tdst.ports=4443/tcp\n"));
}

TEST(SslServers, RefuseAPortThatIsNone) {
  SstpServer server;
  // One above 65535, the highest port that 16 bits hold.
  server.port = 65536;
  EXPECT_THROW(server.SaveConfig(), InternalErrorException);
  EXPECT_FALSE(Exists(TUNVEX_ETC "/TunvexServer.sc"));
}

TEST(SslServers, TakeATlsModeByItsBeginningAndResetAMissingOne) {
  // The setting must be a beginning of a mode's name: "mod" begins "modern", but "older" is longer
  // than "old" and matches nothing.
  for (const auto& [settings, mode] : {std::pair{R"({"tls_mode": "mod"})", "modern"},
                                       {R"({"tls_mode": "older"})", ""},
                                       {R"({"tls_mode": 3})", ""},
                                       {"{}", ""}}) {
    SslVPNServer server;
    server.SetConfig(Parsed(settings));
    EXPECT_EQ(server.GetTlsMode(), mode) << settings;
  }
}

// The daemon's file, the settings file and the firewall's service files.
std::string SavedFiles() {
  // Each line holds checksum, size and path, so an added or removed file shows as well as a
  // changed one; sorting keeps two listings comparable.
  return Shell("find " TUNVEX_ETC " /usr/local/etc -type f 2>/dev/null | sort | xargs cksum");
}

TEST(SslServers, RefuseAnIncompleteFileAndChangeNothing) {
  // Built while the file is still whole, since the constructor itself throws on a damaged one.
  const SslVPNServer loaded;
  const SstpServer sstp;
  for (const char* damage : {"del(.webportal)", "del(.vpn.config)", ".vpn.port = 1", "[.]"}) {
    SCOPED_TRACE(damage);
    EditDaemonFile(damage);
    const std::string before = SavedFiles();
    EXPECT_FAILS(SslVPNServer(), FileOperationException, "");
    EXPECT_FAILS(loaded.SaveDaemonConfig(), FileOperationException, "");
    EXPECT_FAILS(loaded.SaveConfig(), FileOperationException, "");
    EXPECT_FAILS(sstp.SaveConfig(), FileOperationException, "");
    EXPECT_EQ(SavedFiles(), before);
  }

  // Unlike the parts above, the route may be missing: the save succeeds and does not add it.
  EditDaemonFile("del(.vpn.route)");
  loaded.SaveDaemonConfig();
  EXPECT_FALSE(Parsed(ReadText(kDaemonFile))["vpn"].isMember("route"));
}

// Or the other protocol's save could fall between the two, and be undone.
TEST(SslServers, HoldTheLockFromTheReadToTheWrite) {
  struct Probe : SstpServer {
    void UpdateDaemonConfig(Json::Value& file) const override {
      // This runs between the read and the write. With -n, flock fails at once if the lock is
      // held, instead of waiting for this very process.
      EXPECT_FALSE(Succeeds(std::string("flock -n ") + kSslVpnLock + " true"));
      SstpServer::UpdateDaemonConfig(file);
    }
  };
  Probe().SaveDaemonConfig();
}

TEST(SslRoutes, FollowTheirPools) {
  StartSslDaemon();
  TakePoolIds({4, 31});
  SslVPNServer server;
  server.SetRouteInfo(Parsed(R"(["3", "31", "lan", "4", "5"])"));
  server.SetDefaultRouteInfo("3");
  server.split_tunnel = true;
  // No route has the number 0, so nothing is saved and a fresh object still finds no routes.
  server.RemoveSplitTunnelRoute(0);
  EXPECT_EQ(SslVPNServer().routes, Lines{});

  server.RemoveSplitTunnelRoute(3);
  // Pool 5 was never taken, so its route is gone too, while "lan", which is no pool number, stays.
  EXPECT_EQ(SslVPNServer().routes, (Lines{"31", "4", "lan"}));
  EXPECT_TRUE(Eventually([] { return SslDaemonRequests() == Lines{"reload_route"}; }));

  const char* script = TUNVEX_SCRIPTS "/sslvpn.sh";
  ReplaceProgram(script);
  // Two updates give one reload: 3 is no longer among the routes, 4 still is.
  for (const int pool : {3, 4}) server.UpdateSplitTunnelRoute(pool);
  EXPECT_EQ(CallsOf(script), Lines{"reload_route"});
}

TEST(SslKick, EndsAnOnlineClientAndClosesTheRecordOfAVanishedOne) {
  const auto alice = AddConnection("alice", TUNVEX_VPN_SSL, "10.0.0.1");
  const auto bob = AddConnection("bob", TUNVEX_VPN_SSTP, "10.0.0.2");
  const auto online = [] { return CntDbHelper::CountCnt({.online = 1}); };
  EXPECT_FAILS(SstpServer().KickConnection(bob), TunvexException, kCheckFailure);
  EXPECT_EQ(online(), 2);

  StartSslDaemon();
  ConnectSslClient(alice);
  SslVPNServer().KickConnection(alice);
  EXPECT_FALSE(IsSslClientConnected(alice));
  EXPECT_EQ(online(), 2);  // the daemon closes the records of the clients that it ends
  // The daemon never had bob as a client, so the kick itself must close his record.
  SstpServer().KickConnection(bob);
  EXPECT_EQ(online(), 1);

  // The check still finds the user and only the kick request fails, which reaches the second
  // error.
  ReplaceProgram("/usr/bin/curl", "case $2 in *kick*) exit 7 ;; esac; echo User is found");
  EXPECT_FAILS(SslVPNServer().KickConnection(alice), TunvexException, "Failed to kill the client");
}

TEST(SslKick, KeepsOddSignaturesInsideTheirPathSegment) {
  StartSslDaemon();
  Lines expected;
  // Curl would expand raw brackets and braces into several requests and resolve a bare ".." as a
  // parent directory, so there even the dots are encoded.
  for (const auto& [signature, sent] :
       {std::pair{"10.0.0.[1-9]", "10.0.0.%5B1-9%5D"},
        {"../kick.cgi/a b?c#ü", "..%2Fkick.cgi%2Fa%20b%3Fc%23%C3%BC"},
        {"..", "%2E%2E"}}) {
    EXPECT_FALSE(
        SslVPNServer().CheckVPNClientOnline({.protocol = "{a,b}", .signature = signature}));
    expected.push_back(std::string("/@config/test_online.cgi/%7Ba%2Cb%7D/") + sent);
  }
  EXPECT_EQ(SslDaemonRequests(), expected);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
