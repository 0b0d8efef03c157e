#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "support/device.h"
#include "support/matchers.h"
#include "tc/tc_machine_control.h"
#include "utils/json.h"
#include "utils/utils.h"
#include "vpn/make_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Saves the settings, and starts nothing. OpenVPN gets TCP.
void Configure(TUNVEX_VPN_TYPE type, bool enable, int port = 8443) {
  if (type == TUNVEX_VPN_WEBPORTAL) {
    WebPortal portal;
    portal.conf.enable = enable;
    portal.conf.https_port = port;
    portal.SaveConfig();
  } else if (type == TUNVEX_VPN_RDP) {
    RemoteDesktop desktop;
    desktop.enable = enable;
    desktop.https_port = port;
    desktop.SaveConfig();
  } else {
    Json::Value settings;
    settings["enable"] = enable;
    settings["port"] = port;
    if (type == TUNVEX_VPN_OPENVPN) settings["protocol"] = TUNVEX_PROTOCOL_TCP;
    const auto server = MakeServer(type);
    server->SetConfig(settings);
    server->SaveConfig();
  }
}

TEST(Services, RestartOnlyWhenSwitchedOn) {
  const std::pair<TUNVEX_VPN_TYPE, const char*> scripts[] = {
      {TUNVEX_VPN_L2TP, TUNVEX_SCRIPTS "/xl2tpd.sh"},
      {TUNVEX_VPN_OPENVPN, TUNVEX_SCRIPTS "/openvpn.sh"},
      {TUNVEX_VPN_PPTP, TUNVEX_SCRIPTS "/accel-pppd.sh"},
      {TUNVEX_VPN_SSTP, TUNVEX_SCRIPTS "/sslvpn.sh"}};
  BootNetwork();
  for (const auto& [type, script] : scripts) {
    SCOPED_TRACE(script);
    ReplaceProgram(script, "exit 1");
    Utils::RestartVPNService(type);
    EXPECT_THAT(CallsOf(script), IsEmpty());
    Configure(type, true);
    EXPECT_FAILS(Utils::RestartVPNService(type), InternalErrorException, "");
    EXPECT_EQ(CallsOf(script).size(), 1);
  }
  EXPECT_FAILS(Utils::RestartVPNService(TUNVEX_VPN_WEBPORTAL), InternalErrorException, "");
}

TEST(Services, AreAppendedInTheirOrder) {
  std::vector<TUNVEX_VPN_TYPE> types;
  Utils::ListEnableVPNService(types);
  for (const int type : {8, 2, 3}) Configure(static_cast<TUNVEX_VPN_TYPE>(type), true);
  Utils::ListEnableVPNService(types);
  for (const int type : {6, 5, 4, 1}) Configure(static_cast<TUNVEX_VPN_TYPE>(type), true);
  Utils::ListEnableVPNService(types);
  EXPECT_THAT(types, ElementsAre(3, 2, 8, 3, 1, 2, 4, 5, 6, 8));
}

TEST(Services, HoldPort443OnlyWhenOnAndOverTcp) {
  for (const auto type : {TUNVEX_VPN_WEBPORTAL, TUNVEX_VPN_SSL, TUNVEX_VPN_SSTP, TUNVEX_VPN_RDP,
                          TUNVEX_VPN_OPENVPN}) {
    SCOPED_TRACE(type);
    Configure(type, true, 443);
    EXPECT_TRUE(Utils::CheckVoskarVPNUse443());
    Configure(type, true, 8443);
    EXPECT_FALSE(Utils::CheckVoskarVPNUse443());
    Configure(type, false, 443);
    EXPECT_FALSE(Utils::CheckVoskarVPNUse443());
  }
  const auto openvpn = MakeServer(TUNVEX_VPN_OPENVPN);
  openvpn->SetConfig(ParseJson(R"({"enable": true, "protocol": 0})").value());
  openvpn->SaveConfig();
  EXPECT_FALSE(Utils::CheckVoskarVPNUse443());
}

TEST(Services, LoseTheirTrafficRulesOnceAllAreOff) {
  const auto shaped = [] { return !Shell("tc class show dev lo").empty(); };
  TCMachineController().UpdateTCRuleToSystem(
      ParseJson(R"([{"interface": "lo", "maximum": 1000, "rule": []}])").value());
  Configure(TUNVEX_VPN_WEBPORTAL, true);
  Utils::RemoveTCRuleWhenNoVPNServiceEnabled();
  EXPECT_TRUE(shaped());
  Configure(TUNVEX_VPN_WEBPORTAL, false);
  Utils::RemoveTCRuleWhenNoVPNServiceEnabled();
  EXPECT_FALSE(shaped());
}

}  // namespace
}  // namespace VOSK::Tunvex::test
