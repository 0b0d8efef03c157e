#include "remotedesktop/remotedesktop_client.h"

#include <algorithm>

#include "include/paths.h"
#include "remotedesktop/guacamole.h"
#include "support/gateway.h"
#include "support/matchers.h"
#include "utils/json.h"

namespace VOSK::Tunvex {
namespace {

using namespace test;
using namespace std::string_literals;

constexpr char kCheckedAddress[] = "192.0.2.9";

// As a session has checked it: each host that it names is found at one address.
RemoteDesktopClient Saved(const std::string& entry) {
  SaveConnections("alice", ParseJson(R"({"my desk": )" + entry + "}").value());
  RemoteDesktopClient client("my%20desk", "alice");
  for (const std::string& host : client.SavedHosts()) {
    if (guacamole::IsCarried(host)) client.places.addresses[host] = kCheckedAddress;
  }
  return client;
}

TEST(RemoteDesktopClient, VncTakesValuesOfTheRightKindAndDefaultsForTheRest) {
  const RemoteDesktopClient vnc = Saved(R"({
      "protocol": "VNC", "hostname": "Desk.LAN", "username": "Zoé", "password": "Café,1.x;",
      "read-only": "true", "swap-red-blue": true, "port": "1", "dest-port": -7, "quality": -1,
      "create-recording-path": true, "quality-level": 9})");
  EXPECT_EQ(vnc.GetSelectCmd(), "6.select,3.vnc;");
  EXPECT_EQ(vnc.GetQualityCmd(), "7.quality,2.-1;");
  EXPECT_EQ(vnc.GetConnectCmd(),
            "7.connect,13.VERSION_1_1_0,9.192.0.2.9,4.5900,5.false,5.false,"
            "52.tight zlib zrle ultra copyrect hextile corre rre raw,3.zoé,9.Café,1.x;,4.true,2.16,"
            "6.remote,0.,0.,0.,0.,5.false,0.,0.,0.,5.false,5.false,5.false,4.true,5.false,"
            "5.false,5.false,5.false,5.false,0.,0.,0.,0.,5.false,0.,1.9;");
}

// guacd 1.6.0 spells two of them otherwise than the stored entries.
TEST(RemoteDesktopClient, RdpValuesStandWhereGuacdListsThem) {
  const RemoteDesktopClient rdp = Saved(R"({
      "protocol": "RDP", "hostname": "Desk.LAN", "port": 3390, "domain": "CORP", "username": "Zoé",
      "password": "Café,1.x;", "dpi": "120", "enable-drive": true, "ingore-cert": false,
      "cert-fingerprints": "AB", "create-recording-path": "YES", "gateway-password": "Pw",
      "load-balancing-info": "TSV://X.1", "normalize-clipboard": "Unix", "sftp-hostname": "h"})");
  const std::string expected =
      "7.connect,13.VERSION_1_1_0,9.192.0.2.9,4.3390,0.,4.corp,3.zoé,9.Café,1.x;,0.,0.,2.96,0.,0.,"
      "5.false,5.false,0.,4.true,0.,0.,5.false,5.false,5.false,5.false,5.false,0.,3.any,5.false,"
      "5.false,2.AB,5.false,0.,0.,0.,0.,0.,5.false,4.true,5.false,5.false,5.false,5.false,5.false,"
      "5.false,4.true,5.false,0.,0.,0.,0.,0.,5.false,5.false,5.false,5.false,0.,5.false,"
      "14.display-update,5.false,5.false,5.false,0.,0.,0.,0.,2.Pw,9.tsv://x.1,5.false,5.false,"
      "5.false,0.,0.,0.,0.,5.false,4.unix;";
  const std::vector<std::string> names = GuacdNames("rdp");
  ASSERT_EQ(names.size(), 73U);
  EXPECT_EQ(rdp.GetConnectCmd(names), expected);
  EXPECT_EQ(rdp.GetConnectCmd(), expected);

  // Built with SSH, guacd lists its file transfer's parameters too, which stay empty.
  const std::vector<std::string> with_ssh = GuacdNames("rdp-ssh");
  ASSERT_EQ(with_ssh.size(), 88U);
  guacamole::Instruction answer = guacamole::Parse(expected).value();
  const auto after_timezone = answer.begin() + 2 + 46;
  answer.insert(after_timezone, with_ssh.size() - names.size(), "");
  EXPECT_EQ(rdp.GetConnectCmd(with_ssh), guacamole::Encode(answer));
}

// A saved display sizes guacd as a browser's would, and within the same bounds.
TEST(RemoteDesktopClient, ASavedDisplayBeyondWhatAScreenNeedsIsLeftToGuacd) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("width": 1920, "height": 1080, "dpi": 120)", "4.1920,4.1080,3.120"},
      {R"("width": 7680, "height": 2160, "dpi": 480)", "4.7680,4.2160,3.480"},
      {R"("width": 99999, "height": 768, "dpi": 9600)", "0.,3.768,2.96"},
      {R"("width": 0, "height": -768, "dpi": 47)", "0.,0.,2.96"},
      {R"("width": 7680, "height": 4320)", "0.,0.,2.96"},
      {R"("width": 8192)", "0.,0.,2.96"},
  };
  for (const auto& [display, elements] : cases) {
    const RemoteDesktopClient rdp =
        Saved(std::string(R"({"protocol": "RDP", "hostname": "desk", )") + display + "}");
    EXPECT_THAT(rdp.GetConnectCmd(), testing::HasSubstr(std::string(",0.,0.,") + elements + ",0.,"))
        << display;
  }
}

TEST(RemoteDesktopClient, VncValuesStandWhereGuacdListsThem) {
  const RemoteDesktopClient vnc = Saved(R"({
      "protocol": "VNC", "hostname": "Screen.lan", "password": "Pw", "listen-timeout": 5,
      "recording-path": "/var/lib/Rec", "sftp-port": 2222, "quality-level": 9})");
  const std::string positional = vnc.GetConnectCmd();
  const std::vector<std::string> names = GuacdNames("vnc");
  ASSERT_EQ(names.size(), 34U);
  EXPECT_EQ(vnc.GetConnectCmd(names), positional);

  const std::vector<std::string> with_ssh = GuacdNames("vnc-ssh");
  ASSERT_EQ(with_ssh.size(), 49U);
  guacamole::Instruction answer = guacamole::Parse(positional).value();
  EXPECT_EQ(answer[2 + 15], "5");
  answer.insert(answer.begin() + 2 + 16, with_ssh.size() - names.size(), "");
  EXPECT_EQ(vnc.GetConnectCmd(with_ssh), guacamole::Encode(answer));
  EXPECT_EQ(Saved(R"({"protocol": "VNC", "hostname": "h"})").GetConnectCmd({}),
            "7.connect,13.VERSION_1_1_0;");
}

// Each host that the connect names goes as the address that the session checked it as, or the
// connect fails; any other value that guacd may not get is left to guacd.
TEST(RemoteDesktopClient, SendsEachSavedHostOnlyAsTheAddressItWasCheckedAs) {
  const std::string drive = kGuacdDrives + "/1025"s;
  const std::string entry = R"({
      "protocol": "RDP", "hostname": "Desk.LAN", "gateway-hostname": "GW.lan",
      "gateway-port": 70000, "wol-broadcast-addr": "10.0.0.255", "security": "Fast",
      "drive-path": ")" + drive +
                            R"(", "recording-path": "/etc", "recording-name": "passwd"})";
  RemoteDesktopClient rdp = Saved(entry);
  EXPECT_EQ(rdp.SavedHosts(), (std::vector<std::string>{"desk.lan", "gw.lan", "10.0.0.255"}));
  const std::vector<std::string> names = {"hostname",           "gateway-hostname", "gateway-port",
                                          "wol-broadcast-addr", "security",         "drive-path",
                                          "recording-path",     "recording-name"};
  EXPECT_EQ(rdp.GetConnectCmd(names),
            guacamole::Encode({"connect", "VERSION_1_1_0", kCheckedAddress, kCheckedAddress, "",
                               kCheckedAddress, "", drive, "", ""}));
  rdp.places.addresses.erase("gw.lan");
  EXPECT_FAILS(rdp.GetConnectCmd(names), RemoteDesktopException, "Check parameter failed");
  EXPECT_TRUE(Logged("Check parameter failed: gateway-hostname"));

  const RemoteDesktopClient ssh = Saved(R"({"protocol": "SSH", "hostname": "Shell.lan",
                                            "gateway-hostname": "gw.lan"})");
  EXPECT_EQ(ssh.SavedHosts(), std::vector<std::string>{"shell.lan"});
}

TEST(RemoteDesktopClient, RefusesEntriesThatGiveNoConnectInstruction) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"hostname": "h"})", "protocol"},
      {R"({"protocol": "rdp", "hostname": "h"})", "protocol type error."},
      {R"({"protocol": "RDP", "hostname": 7})", "Check parameter failed"},
      {R"({"protocol": "RDP", "hostname": "blocked\u0000.lan"})", "Check parameter failed"},
      {"{\"protocol\": \"RDP\", \"hostname\": \"h\", \"password\": \"hunter\xF0\"}",
       "Check parameter failed"}};
  for (const auto& [entry, message] : cases) {
    EXPECT_FAILS(Saved(entry).GetConnectCmd(), RemoteDesktopException, message);
  }
  EXPECT_TRUE(Logged("Check parameter failed: password"));
  EXPECT_FALSE(Logged("hunter"));
}

TEST(RemoteDesktopClient, ReportsWhatCannotBeLoaded) {
  WriteText(TUNVEX_ETC "/remotedesktop/client1025.json",
            R"({"%zz": {"port": 1}, "empty": {}, "text": "x", "forged": {"password": "x"}})");
  for (const char* id : {"%zz", "forged%00", "empty", "text", "absent"}) {
    EXPECT_FAILS(RemoteDesktopClient(id, "alice"), RemoteDesktopException, "");
    EXPECT_TRUE(Logged("Read client info from config failed: " + std::string(id)));
  }
  EXPECT_FAILS(RemoteDesktopClient("forged", "alice"), InternalErrorException, "");
  EXPECT_FAILS(RemoteDesktopClient("x", "nobody-here"), InternalErrorException,
               "Failed to get UID");
}

}  // namespace
}  // namespace VOSK::Tunvex
