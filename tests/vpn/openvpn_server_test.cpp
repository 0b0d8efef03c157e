#include "vpn/openvpn_server.h"

#include <boost/lexical_cast.hpp>

#include "include/paths.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/json.h"

// A macro, since the paths below are made by joining adjacent string literals, which a constant
// array cannot take part in.
#define KEYS TUNVEX_TARGET "/etc/openvpn/keys"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char kDaemonFile[] = TUNVEX_ETC "/openvpn/openvpn.conf";
constexpr char kScript[] = TUNVEX_SCRIPTS "/openvpn.sh";
constexpr char kStatusFile[] = "/tmp/ovpn_status_2_result";

// Before each keyword stands one that begins like it.
const std::string kForeignLines =
    "server-cert-verify x\nport-share 127.0.0.1 8443\nproto-force udp\nauth-user-pass-verify x\n";
// It has no mssfix line, which loading adds.
const std::string kSmallFile = kForeignLines +
                               "server 10.8.0.0 255.255.255.0\nport 1194\nproto udp6\n"
                               "cipher BF-CBC\nauth SHA1\npush \"dhcp-option DNS 8.8.8.8\"\n";

// The server loads its files first, so the JSON needs to name just the settings that differ. JSON
// that does not parse throws here, before any server code sees it.
OpenVPNServer With(const std::string& settings) {
  OpenVPNServer server;
  server.SetConfig(ParseJson(settings).value());
  return server;
}

Json::Value ConfigOf(const OpenVPNServer& server) {
  Json::Value config;
  server.GetConfig(config);
  return config;
}

TEST(OpenVpnSettings, SaveRewritesItsOwnLinesAndLoadsBack) {
  BootNetwork();
  WriteText(kDaemonFile, kSmallFile);
  OpenVPNServer server = With(R"({"enable": true, "server_ip": "10.9.0.0", "client_num": 7,
      "custom_dns": true, "dns": "192.168.1.53", "encryption": 12, "authentication": 22,
      "protocol": 1, "port": 443, "compressed": true, "push_route": true, "mssfix": 1400,
      "enable_ipv6": true, "ipv6_prefix": "2001:db8:1::", "deny_duplicate_login": true})");
  server.SaveConfig();
  // A second save with another prefix shows that the server's own lines are replaced, not added
  // again: the file below has one server-ipv6 line, with the later prefix.
  server.ipv6_prefix = "2001:db8:2::";
  server.SaveConfig();

  EXPECT_EQ(ReadText(kDaemonFile), kForeignLines + R"(server 10.9.0.0 255.255.255.0
port 443
proto tcp6-server
cipher AES-256-CBC
auth SHA256
push "dhcp-option DNS 192.168.1.53"
mssfix 1400
max-clients 7
comp-lzo
server-ipv6 2001:db8:2::/64
tun-ipv6
push tun-ipv6
push "route-ipv6 2000::/3"
push "route 10.9.0.0 255.255.255.0"
push "route 192.168.1.0 255.255.255.0"
)");
  EXPECT_EQ(ConfigOf(OpenVPNServer()), ConfigOf(server));
  EXPECT_THAT(Shell("iptables -S"), HasSubstr("-p tcp -m multiport --dports 443 -j ACCEPT"));

  // A LAN without an address has no network to publish.
  Shell("ip address flush dev br0");
  With(R"({"protocol": 0, "compressed": false, "enable_ipv6": false, "custom_dns": false})")
      .SaveConfig();
  EXPECT_EQ(ReadText(kDaemonFile), kForeignLines + R"(server 10.9.0.0 255.255.255.0
port 443
proto udp6
cipher AES-256-CBC
auth SHA256
push "dhcp-option DNS 192.0.2.1"
mssfix 1400
max-clients 7
push "route 10.9.0.0 255.255.255.0"
)");
  // This object still holds compressed as true from its own save. The comp-lzo line is gone by
  // now, and loading has to turn a missing line into false.
  server.LoadConfig();
  EXPECT_FALSE(server.compressed);
}

TEST(OpenVpnSettings, ABadValueChangesNoFile) {
  const auto files = [] { return Shell("find " TUNVEX_ETC " -type f | sort | xargs cksum"); };
  const std::string before = files();
  // Strings that would break out of their line with a line feed or out of their quotes, a NUL that
  // would hide the rest from a check on C strings, empty addresses, and numbers just past a limit,
  // such as port 65536. A refusal that came after the first write would show in the checksums.
  for (const std::string bad : {
           R"("server_ip": "10.8.0.0\nup /tmp/x")",
           R"("server_ip": "")",
           R"("custom_dns": true, "dns": "8.8.8.8\" \"x")",
           R"("enable_ipv6": true, "ipv6_prefix": "2001:db8::\u0000\nup /tmp/x")",
           R"("enable_ipv6": true, "ipv6_prefix": "")",
           R"("enable_ipv6": true, "ipv6_prefix": "2001:db8::", "ippool": "tun0\"")",
           R"("encryption": 17)",
           R"("authentication": -1)",
           R"("protocol": 2)",
           R"("port": 65536)",
           R"("client_num": 0)",
           R"("client_num": -1)",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FAILS(With(R"({"enable": true, )" + bad + "}").SaveConfig(), InternalErrorException, "");
    EXPECT_EQ(files(), before);
  }
  EXPECT_FAILS(With(R"({"client_num": 0})").SaveVPNConfig(), InternalErrorException, "");
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(Logged("The value of [client_num] is not valid for OpenVPN"));
}

TEST(OpenVpnSettings, StillLoadAfterASaveThatBrokeOff) {
  FillDisk(TUNVEX_ETC "/openvpn");
  EXPECT_FAILS(With(R"({"enable_ipv6": true, "ipv6_prefix": "2001:db8::"})").SaveConfig(),
               FileOperationException, "");
  // The new server still loads after the failed save, and shows the setting as it was before.
  EXPECT_FALSE(OpenVPNServer().enable_ipv6);
}

TEST(OpenVpnSettings, LoadingRepairsMssfixOnceAndNothingElse) {
  for (const char* line : {"", "mssfix\n", "mssfix many\n"}) {
    WriteText(kDaemonFile, kSmallFile + line);
    EXPECT_EQ(OpenVPNServer().mssfix, 1450);
    // The second load finds the line that the first one wrote, and must not add another.
    EXPECT_EQ(OpenVPNServer().mssfix, 1450);
    EXPECT_EQ(ReadText(kDaemonFile), kSmallFile + "mssfix 1450\n");
  }
  // The bad line comes before the good "port 1194", and loading does not pass over it.
  WriteText(kDaemonFile, "port many\n" + kSmallFile);
  EXPECT_THROW(OpenVPNServer(), boost::bad_lexical_cast);
  // These lines merely begin like the server's keywords, so to the loader the file lacks the lines
  // it needs.
  WriteText(kDaemonFile, kForeignLines);
  EXPECT_FAILS(OpenVPNServer(), FileOperationException, "");
}

TEST(OpenVpnBundle, HoldsTheTemplateTheKeysAndTheName) {
  // The last two lines are the server's to replace. The first two begin with the same words and
  // have to survive as they are.
  WriteText(KEYS "/openvpn.ovpn", "remote-cert-tls server\nauth-user-pass\nremote x 1\nauth MD5\n");
  WriteText(KEYS "/ca_bundle.crt", "CHAIN\r\n");
  WriteText(KEYS "/ta.key", "KEY");
  WriteText(KEYS "/common_name", "My VPN, Inc.\r\nsecond line\n");
  ASSERT_TRUE(With(R"({"protocol": 1, "compressed": true})").ZipCreate());
  const std::string head = "remote-cert-tls server\nauth-user-pass\nremote YOUR_SERVER_IP 1194\r\n";
  const std::string keys = "<ca>\r\n\nCHAIN\r\n</ca>\r\n\n<tls-auth>\r\n\nKEY\n</tls-auth>\r\n\n";
  EXPECT_EQ(ReadText(KEYS "/VPNConfig.ovpn"),
            head + "auth SHA256\r\nproto tcp-client\r\ncipher AES-256-CBC\r\ncomp-lzo\r\n" + keys);

  // The settings above were never saved, so this server loads plain UDP without compression. Its
  // bundle starts from the template again, and nothing of the previous one is left in it. Of the
  // common name's file the first line counts, without its carriage return.
  OpenVPNServer server;
  server.verify_server_cn = true;
  ASSERT_TRUE(server.ZipCreate());
  EXPECT_EQ(ReadText(KEYS "/VPNConfig.ovpn"),
            head + "auth SHA256\r\nproto udp\r\ncipher AES-256-CBC\r\nexplicit-exit-notify\n" +
                keys + "verify-x509-name 'My VPN, Inc.' name\r\n\n");
  EXPECT_EQ(Shell("unzip -Z1 " KEYS "/openvpn.zip"), "README.txt\nVPNConfig.ovpn");
  EXPECT_EQ(ModeOf(KEYS "/openvpn.zip"), 0644);

  server.BundleConfigAppendData("extra", KEYS "/ta.key");
  server.BundleConfigAppendLine("float");
  EXPECT_THAT(ReadText(KEYS "/VPNConfig.ovpn"),
              EndsWith(" name\r\n\n<extra>\r\n\nKEY\n</extra>\r\n\nfloat\r\n\n"));
}

TEST(OpenVpnBundle, ReportsWhatKeepsItFromBeingMade) {
  EXPECT_FALSE(With(R"({"encryption": 99})").ZipCreate());
  EXPECT_TRUE(Logged("Failed to update openvpn.ovpn"));

  OpenVPNServer server;
  server.verify_server_cn = true;
  // The carriage return is inside the name here, not at the end of its line, so it cannot be
  // stripped and the name is refused.
  WriteText(KEYS "/common_name", "x\rup /tmp/x\n");
  EXPECT_FAILS(server.ZipCreate(), InternalErrorException, "");
  Shell("rm " KEYS "/common_name");
  EXPECT_FAILS(server.ZipCreate(), FileOperationException, "");
  EXPECT_FALSE(Exists(KEYS "/VPNConfig.ovpn"));

  WriteText(KEYS "/common_name", "");
  ReplaceProgram("/usr/vosk/bin/zip", "exit 1");
  EXPECT_FALSE(server.ZipCreate());
  EXPECT_THAT(ReadText(KEYS "/VPNConfig.ovpn"), Not(HasSubstr("verify-x509-name")));
}

TEST(OpenVpnStatus, IsReadUpToTheFirstLineThatNamesNoClient) {
  // The title has a bracketed part and a comma as a client's line does, but stands before the
  // client list's header and is skipped. Two lines give the same pair of addresses, and the later
  // port, 51234, wins over 1. A port that is no number becomes 0.
  const std::string list =
      "TITLE,x (y),z\nHEADER,CLIENT_LIST,Name\r\nCLIENT_LIST,a,::ffff:192.0.2.7(1),10.8.0.6,\n"
      " CLIENT_LIST,alice,::ffff:192.0.2.7(51234),10.8.0.6\r\n2001:db8::7(x),10.8.0.7,more\n";
  for (const char* stop : {"", "no port", "a(1", "a(1)", "a(1),", "HEADER,ROUTING_TABLE,(1),x"}) {
    OpenvpnClients clients;
    EXPECT_TRUE(ParseOpenvpnStatus(list + stop + "\nb,::1(2),10.8.0.8\n", clients));
    EXPECT_EQ(clients,
              (OpenvpnClients{{"10.8.0.6,::ffff:192.0.2.7", 51234}, {"10.8.0.7,2001:db8::7", 0}}))
        << stop;
  }
}

// A list that could not be read differs from an empty one: taken as empty, it would end the
// records of clients that are still connected. Alice's record must keep its status 0, which marks
// it as open.
TEST(OpenVpnStatus, WithoutAClientListClosesNoRecord) {
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.6");
  FakeClock clock(time(nullptr) + 3600);
  ReplaceProgram(kScript);
  EXPECT_FAILS(OpenVPNServer().SyncOpenvpnCient(), FileOperationException, "");
  WriteText(kStatusFile, "TITLE\n");
  EXPECT_FAILS(OpenVPNServer().SyncOpenvpnCient(), InternalErrorException, "");
  EXPECT_EQ(clock.Elapsed(), 15s);
  WriteText(kStatusFile, "HEADER,CLIENT_LIST\n");
  ReplaceProgram(kScript, "exit 1");
  EXPECT_FAILS(OpenVPNServer().SyncOpenvpnCient(), InternalErrorException, "");
  EXPECT_THAT(Query("SELECT status FROM connectivity"), ElementsAre("0"));
}

TEST(OpenVpnKick, HandsTheScriptAKillFileAfterTenSeconds) {
  WriteText(kStatusFile, "HEADER,CLIENT_LIST\nalice,::ffff:192.0.2.7(51234),10.8.0.6\n");
  ReplaceProgram(kScript, R"([ $# = 1 ] || cat "$2" >>/run/commands)");
  FakeClock clock(1000);
  for (const char* from : {"192.0.2.7", "::ffff:192.0.2.7"}) {
    OpenVPNServer().KickConnection({.signature = "10.8.0.6", .ip_from = from});
  }
  // Nobody is listed with this address, so the script is asked for the status and never told to
  // disconnect.
  EXPECT_FAILS(OpenVPNServer().KickConnection({.signature = "10.8.0.6", .ip_from = "192.0.2.8"}),
               InternalErrorException, "");

  // Both spellings of the address match the mapped one in the list. Each kick lets ten seconds
  // pass before it names its file: 1000 becomes 1010, then 1020.
  EXPECT_THAT(CallsOf(kScript), ElementsAre("status", "disconnect /tmp/ovpn_kill.1010", "status",
                                            "disconnect /tmp/ovpn_kill.1020", "status"));
  const std::string commands = "kill ::ffff:192.0.2.7(51234)\nexit\n";
  EXPECT_EQ(ReadText("/run/commands"), commands + commands);
}

TEST(OpenVpnKick, TrustsNothingThatLiesInTmp) {
  FakeClock clock(1000);
  WriteText("/run/victim", "precious");
  // Links stand at names that the server uses in /tmp. Writing through one would change the victim
  // or create the planted file.
  Shell("cd /tmp; ln -s /run/victim ovpn_kill.1000; ln -s /run/victim ovpn_status_2_result");
  Shell("ln -s /run/planted /tmp/ovpn_cmd_status_2");
  const OpenVPNServer server;
  server.RenewOpenvpnStatusResult();
  // The line feed would give the daemon a second command after the kill.
  EXPECT_FAILS(server.DisconnectOpenvpnClient({"x(1)\nsignal SIGTERM"}), InternalErrorException,
               "");
  EXPECT_FAILS(server.DisconnectOpenvpnClient({}), InternalErrorException, "");
  EXPECT_THAT(Shell("find /tmp -maxdepth 1 -type f -name 'ovpn_kill*'"), IsEmpty());

  // A failed script leaves its file behind, which shows that each kick had its own.
  ReplaceProgram(kScript, "exit 1");
  EXPECT_FAILS(server.DisconnectOpenvpnClient({"a(1)"}), InternalErrorException, "");
  EXPECT_FAILS(server.DisconnectOpenvpnClient({"b(2)"}), InternalErrorException, "");
  EXPECT_EQ(Shell("grep -h kill /tmp/ovpn_kill.1000.* | sort"), "kill a(1)\nkill b(2)");
  EXPECT_EQ(ReadText("/run/victim"), "precious");
  EXPECT_FALSE(Exists("/run/planted"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
