/*
 * Runs real OpenVPN servers and clients and compares the connectivity records, the user and admin
 * logs and the clients' own logs with what each scenario should leave. The fixture boots the
 * network and grants alice and bob the privilege; a test then saves its settings, starts the
 * server and connects clients. Records turns the database into short lines, which most tests poll
 * or compare to follow a session from online to its end. Kicks and synchronisations go through new
 * OpenVPNServer objects, so what they know comes from the database, the files and the running
 * daemon, not from an object kept by the test.
 */
#include "support/openvpn.h"

#include <csignal>

#include "include/paths.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/json.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr char kKeys[] = TUNVEX_TARGET "/etc/openvpn/keys";
constexpr char kKillDaemon[] = "kill -KILL $(cat " TUNVEX_RUN "/openvpn.pid)";

// "user|online" or, once it has ended, "user|normal" or "user|abnormal".
Lines Records() {
  // The status counts only once time_stop has left kStillOnline, so an open record reads as online
  // whatever its status holds. The order by cid lets a test compare the list position by position.
  return Query("SELECT username, iif(time_stop = " + std::to_string(kStillOnline) +
               ", 'online', iif(status, 'abnormal', 'normal')) FROM connectivity ORDER BY cid");
}

// Polls, because a record is closed some time after its client has gone.
bool RecordsBecome(const Lines& expected) {
  return Eventually([&] { return Records() == expected; });
}

// Throws std::out_of_range if nothing is recorded, so a test without a connected client fails
// here. The tests that call this connect alice first and expect her to be the one who goes.
void KickFirst() {
  std::vector<CntDbHelper::Conf> records;
  CntDbHelper::ListCnt(records, {});
  FakeClock clock;
  OpenVPNServer().KickConnection(records.at(0));
}

// The synchronisation leaves young records alone, so the tests move the time 3600 s on instead of
// waiting. The clock is local: later steps run on the real time again.
void SyncAnHourLater() {
  FakeClock clock(time(nullptr) + 3600);
  OpenVPNServer().SyncOpenvpnCient();
}

class RealOpenVpn : public testing::Test {
 protected:
  void SetUp() override {
    BootNetwork();
    Grant("alice", TUNVEX_VPN_OPENVPN);
    Grant("bob", TUNVEX_VPN_OPENVPN);
  }

  // The server object ends with this call; the settings reach the daemon through SaveConfig, which
  // must therefore come before the start.
  static void StartWith(const char* settings) {
    OpenVPNServer server;
    server.SetConfig(ParseJson(settings).value());
    server.SaveConfig();
    StartOpenVpn();
  }
};

TEST_F(RealOpenVpn, CarriesAClientWithTheChosenSettings) {
  const struct {
    const char* settings;
    const char* channel;
    const char* target;
  } cases[] = {
      {"{}", "cipher 'AES-256-CBC', auth 'SHA256'", "10.8.0.1"},
      {R"({"protocol": 1, "port": 443, "encryption": 13, "authentication": 24, "compressed": true,
           "push_route": true})",
       "cipher 'CAMELLIA-128-CBC', auth 'SHA512'", "192.168.1.10"},
      {R"({"protocol": 0, "encryption": 6, "authentication": 4, "enable_ipv6": true,
           "ipv6_prefix": "2001:db8:8::"})",
       "cipher 'BF-CBC', auth 'SHA1'", "2001:db8:8::1"},
  };
  // The database is kept from case to case, so the expectation grows by one line each time: by the
  // third case it is "alice|normal" three times.
  Lines records;
  for (const auto& [settings, channel, target] : cases) {
    SCOPED_TRACE(settings);
    StartWith(settings);
    OpenVpnClient alice("alice");
    ASSERT_TRUE(alice.Connected()) << alice.Log();
    EXPECT_TRUE(Eventually([&] { return alice.Pings(target); }));
    EXPECT_THAT(alice.Log(), HasSubstr(std::string("Data Channel: ") + channel));
    // Rows of the earlier cases are still there, so only the last one is compared.
    EXPECT_EQ(Query("SELECT signature, ip_from FROM connectivity").back(),
              alice.TunnelAddress() + "|" + alice.RealAddress());

    alice.Program().Stop(SIGTERM);
    records.emplace_back("alice|normal");
    EXPECT_TRUE(RecordsBecome(records));
  }
}

TEST_F(RealOpenVpn, RefusesAWrongPasswordNoPrivilegeAndADuplicate) {
  Revoke("bob", TUNVEX_VPN_OPENVPN);
  StartWith(R"({"deny_duplicate_login": true})");
  // Both halves are needed: a client that fails for another reason, such as a server that is down,
  // does not connect either, but logs no AUTH_FAILED.
  const auto is_refused = [](const char* user, const char* password) {
    OpenVpnClient client(user, password);
    return !client.Connected() && client.Log().find("AUTH_FAILED") != std::string::npos;
  };
  EXPECT_TRUE(is_refused("alice", "bob-secret"));
  EXPECT_TRUE(is_refused("bob", "bob-secret"));
  OpenVpnClient alice("alice");
  ASSERT_TRUE(alice.Connected());
  // The password is right this time, and the alice above is still connected, so only the duplicate
  // can be the reason.
  EXPECT_TRUE(is_refused("alice", "alice-secret"));

  EXPECT_THAT(Records(), ElementsAre("alice|online"));
  // Three refusals give two messages here: the wrong password adds none.
  EXPECT_THAT(Query("SELECT message FROM user_log"),
              ElementsAre("Login privilege check failed", "Login duplicated"));
}

TEST_F(RealOpenVpn, ClientChecksTheServersName) {
  OpenVPNServer server;
  server.verify_server_cn = true;
  server.SaveConfig();
  StartOpenVpn();
  EXPECT_TRUE(OpenVpnClient("alice").Connected());

  // The running server keeps its certificate, while the client files made by ZipCreate now demand
  // another name. Its apostrophe, double quotes, backslash and spaces must all come through the
  // quoting of the client's settings unchanged.
  WriteText(std::string(kKeys) + "/common_name", "Bob's \"own\" \\ VPN\n");
  ASSERT_TRUE(server.ZipCreate());
  OpenVpnClient misled("alice");
  EXPECT_TRUE(Eventually([&] {
    return misled.Log().find("must be Bob's \"own\" \\ VPN") != std::string::npos;
  })) << misled.Log();
}

TEST_F(RealOpenVpn, KickEndsExactlyTheRightClient) {
  StartOpenVpn();
  // One address for both, as behind a home router.
  Shell("ip netns exec wan iptables -t nat -A POSTROUTING -o eth0 -j MASQUERADE");
  OpenVpnClient alice("alice");
  ASSERT_TRUE(alice.Connected());
  OpenVpnClient bob("bob");
  ASSERT_TRUE(bob.Connected());
  // A result that lists no client lies ready before the kick, which must find alice all the same.
  WriteText("/tmp/ovpn_status_2_result", "HEADER,CLIENT_LIST\n");

  KickFirst();

  // The program itself must end: a client that merely lost its connection would go on running and
  // try again.
  EXPECT_TRUE(Eventually([&] { return !alice.Program().Running(); }));
  EXPECT_TRUE(RecordsBecome({"alice|normal", "bob|online"}));
  EXPECT_TRUE(bob.Pings());
  EXPECT_THAT(Query("SELECT message FROM user_log"),
              ElementsAre("Connection from [192.0.2.1] has been terminated by admin"));
  EXPECT_THAT(
      Query("SELECT message FROM admin_log"),
      ElementsAre("Terminate the [tunvex-openvpn] connection of user [alice] from [192.0.2.1]"));
  EXPECT_EQ(Shell("find /tmp -maxdepth 1 -name 'ovpn_kill*'"), "");
}

TEST_F(RealOpenVpn, KickTellsIpv6ClientsOfOneAddressApart) {
  StartWith(R"({"protocol": 1})");
  Shell("ip netns exec wan ip6tables -t nat -A POSTROUTING -o eth0 -p tcp -j MASQUERADE");
  OpenVpnClient alice("alice", "", "2001:db8::2");
  ASSERT_TRUE(alice.Connected()) << alice.Log();
  OpenVpnClient bob("bob", "", "2001:db8::2");
  ASSERT_TRUE(bob.Connected());
  // Without one common address the rest would not show that the kick tells the two clients apart
  // by something else.
  ASSERT_THAT(Query("SELECT DISTINCT ip_from FROM connectivity"), ElementsAre("2001:db8::1"));

  KickFirst();

  EXPECT_TRUE(RecordsBecome({"alice|normal", "bob|online"}));
  EXPECT_TRUE(bob.Pings());
}

TEST_F(RealOpenVpn, SynchronisationClosesOnlyVanishedClients) {
  // A name that would end the reading of the list, were it passed on as it is.
  Shell("sed -i 's/^bob:/b(o),b:/' /etc/passwd /etc/shadow");
  StartOpenVpn();
  // Taken before bob connects, this result cannot list him, and the synchronisations below must
  // still see that he is there.
  OpenVPNServer().RenewOpenvpnStatusResult();
  OpenVpnClient bob("b(o),b", "bob-secret");
  ASSERT_TRUE(bob.Connected()) << bob.Log();
  // A record with no client behind it, which only the synchronisation can close.
  AddConnection("admin", TUNVEX_VPN_OPENVPN, "10.8.0.77");

  OpenVPNServer().SyncOpenvpnCient();
  EXPECT_THAT(Records(), ElementsAre("b(o),b|online", "admin|online")) << "too young to judge";
  SyncAnHourLater();
  EXPECT_THAT(Records(), ElementsAre("b(o),b|online", "admin|abnormal"));

  Shell(kKillDaemon);
  // Once tun0 is gone the daemon has really ended, and bob is as vanished as admin.
  ASSERT_TRUE(Eventually([] { return !Succeeds("ip link show tun0 2>&1"); }));
  SyncAnHourLater();
  EXPECT_THAT(Records(), ElementsAre("b(o),b|abnormal", "admin|abnormal"));
}

TEST_F(RealOpenVpn, AClientThatRoamsStaysRecordedAndCanBeKicked) {
  StartOpenVpn();
  OpenVpnClient alice("alice");
  ASSERT_TRUE(alice.Connected());
  // Removing the interface's last address takes its IPv4 routes along, so the way to the server
  // has to be set again after the new address.
  Shell(alice.On("ip address flush dev eth0"));
  Shell(alice.On("ip address add 198.51.100.99/24 dev eth0"));
  Shell(alice.On("ip route replace 192.0.2.0/24 via 198.51.100.1"));
  ASSERT_TRUE(Eventually([&] { return alice.Pings(); }));

  SyncAnHourLater();
  EXPECT_THAT(Records(), ElementsAre("alice|online"));
  KickFirst();
  EXPECT_TRUE(RecordsBecome({"alice|normal"}));
}

TEST_F(RealOpenVpn, LeavesNoRecordOpenAfterAStopOrACrash) {
  StartOpenVpn();
  {
    OpenVpnClient alice("alice");
    ASSERT_TRUE(alice.Connected());
    OpenVPNServer().Stop();
  }
  EXPECT_THAT(Records(), ElementsAre("alice|normal"));

  OpenVPNServer().Start();
  {
    OpenVpnClient bob("bob");
    ASSERT_TRUE(bob.Connected());
    Shell(kKillDaemon);
  }
  // The killed daemon could not close bob's record, so it must be closed by the time Restart
  // returns; no polling follows.
  OpenVPNServer().Restart();
  EXPECT_THAT(Records(), ElementsAre("alice|normal", "bob|abnormal"));
}

TEST_F(RealOpenVpn, ReportsADaemonThatDoesNotComeUp) {
  OpenVPNServer().Restart();
  EXPECT_THAT(Shell("ss -Hlun sport = 1194"), IsEmpty()) << "the service is switched off";

  EXPECT_FAILS(StartWith(R"({"authentication": 6})"), InternalErrorException, "");
  Process holder("exec socat -u UDP6-RECV:1194 /dev/null");
  // Had the daemon bound the port before socat, the start would succeed and the test would prove
  // nothing.
  ASSERT_TRUE(Eventually([] { return !Shell("ss -Hlun sport = 1194").empty(); }));
  EXPECT_FAILS(StartWith(R"({"authentication": 22})"), InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to restart openvpn server"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
