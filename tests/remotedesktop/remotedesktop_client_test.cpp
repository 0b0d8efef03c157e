#include "remotedesktop/remotedesktop_client.h"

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
