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

RemoteDesktopClient Saved(const std::string& entry) {
  SaveConnections("alice", ParseJson(R"({"my desk": )" + entry + "}").value());
  return {"my%20desk", "alice"};
}

TEST(RemoteDesktopClient, VncTakesValuesOfTheRightKindAndDefaultsForTheRest) {
  const RemoteDesktopClient vnc = Saved(R"({
      "protocol": "VNC", "hostname": "Desk.LAN", "username": "Zoé", "password": "Café,1.x;",
      "read-only": "true", "swap-red-blue": true, "port": "1", "dest-port": -7, "quality": -1,
      "create-recording-path": true, "quality-level": 9})");
  EXPECT_EQ(vnc.GetSelectCmd(), "6.select,3.vnc;");
  EXPECT_EQ(vnc.GetQualityCmd(), "7.quality,2.-1;");
  EXPECT_EQ(vnc.GetConnectCmd(),
            "7.connect,13.VERSION_1_1_0,8.desk.lan,4.5900,5.false,5.false,"
            "52.tight zlib zrle ultra copyrect hextile corre rre raw,3.zoé,9.Café,1.x;,4.true,2.16,"
            "6.remote,0.,0.,0.,2.-7,5.false,0.,0.,0.,5.false,5.false,5.false,4.true,5.false,"
            "5.false,5.false,5.false,5.false,0.,0.,0.,0.,5.false,0.,1.9;");
}

TEST(RemoteDesktopClient, RdpValuesStandWhereGuacdExpectsThem) {
  const auto connect = guacamole::Parse(Saved(R"({
      "protocol": "RDP", "hostname": "h", "domain": "CORP", "ingore-cert": false,
      "cert-fingerprints": "AB", "create-recording-path": "YES", "gateway-password": "Pw",
      "normalize-clipboard": "Unix"})")
                                            .GetConnectCmd())
                           .value();
  ASSERT_EQ(connect.size(), 2 + 73U);
  const std::pair<size_t, const char*> expected[] = {
      {2, "3389"},   {4, "corp"}, {6, ""},      {9, "96"},   {24, "any"},
      {25, "false"}, {27, "AB"},  {42, "true"}, {53, "yes"}, {55, "display-update"},
      {63, "Pw"},    {73, "unix"}};
  for (const auto& [position, value] : expected)
    EXPECT_EQ(connect[position + 1], value) << position;
}

// guacd built with SSH support lists these too, and spells the certificate's check otherwise.
TEST(RemoteDesktopClient, AnswersEachOfGuacdsParametersByName) {
  const std::vector<std::string> sftp = {"enable-sftp",
                                         "sftp-hostname",
                                         "sftp-host-key",
                                         "sftp-port",
                                         "sftp-timeout",
                                         "sftp-username",
                                         "sftp-password",
                                         "sftp-private-key",
                                         "sftp-passphrase",
                                         "sftp-public-key",
                                         "sftp-directory",
                                         "sftp-root-directory",
                                         "sftp-server-alive-interval",
                                         "sftp-disable-download",
                                         "sftp-disable-upload"};
  const RemoteDesktopClient rdp = Saved(R"({
      "protocol": "RDP", "hostname": "H", "port": 3390, "ingore-cert": false, "dpi": 120,
      "sftp-hostname": "elsewhere", "enable-sftp": true, "timezone": "UTC"})");
  const std::vector<std::string> known = RemoteDesktopClient::KnownParameters("RDP");
  const auto today = guacamole::Parse(rdp.GetConnectCmd()).value();
  ASSERT_EQ(today.size(), 2 + known.size());

  std::vector<std::string> listed = known;
  const auto timezone = std::find(listed.begin(), listed.end(), "timezone");
  listed.insert(timezone + 1, sftp.begin(), sftp.end());
  std::replace(listed.begin(), listed.end(), std::string("ingore-cert"),
               std::string("ignore-cert"));
  ASSERT_EQ(listed.size(), 88U);
  const auto answer = guacamole::Parse(rdp.GetConnectCmd(listed)).value();
  ASSERT_EQ(answer.size(), 2 + listed.size());
  EXPECT_EQ(answer[1], "VERSION_1_1_0");

  for (size_t at = 0; at < listed.size(); ++at) {
    const bool is_sftp = std::find(sftp.begin(), sftp.end(), listed[at]) != sftp.end();
    const size_t there = std::find(known.begin(), known.end(),
                                   listed[at] == "ignore-cert" ? "ingore-cert" : listed[at]) -
                         known.begin();
    EXPECT_EQ(answer[2 + at], is_sftp ? "" : today[2 + there]) << listed[at];
  }
  EXPECT_EQ(answer[2 + 1], "3390");
  EXPECT_EQ(answer[2 + 24], "false");

  const std::vector<std::string> vnc = RemoteDesktopClient::KnownParameters("VNC");
  EXPECT_EQ(vnc.size(), 34U);
  EXPECT_EQ(Saved(R"({"protocol": "VNC", "hostname": "h"})").GetConnectCmd({}),
            "7.connect,13.VERSION_1_1_0;");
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
