#include "utils/utils.h"

#include "include/paths.h"
#include "platform/webapi/api_runner.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kWebServerConf[] = "/etc/httpd/conf/httpd.conf-sys";

int TcpOwner(int port) { return Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP); }

TEST(Ports, AreTracedToTheProcessThatListens) {
  const Process four("exec socat TCP4-LISTEN:4430 -");
  const Process udp("exec socat -u UDP4-RECV:4431 -");
  ASSERT_TRUE(Eventually([] { return TcpOwner(4430) == Utils::PORT_OTHER; }));
  ASSERT_TRUE(Eventually(
      [] { return Utils::CheckPortUsed(4431, TUNVEX_PROTOCOL_UDP) == Utils::PORT_OTHER; }));
  EXPECT_EQ(TcpOwner(4431), Utils::PORT_FREE);
  EXPECT_EQ(Utils::CheckPortUsed(4430, TUNVEX_PROTOCOL_UDP), Utils::PORT_FREE);

  WriteText(TUNVEX_RUN "/vpnportal.pid", std::to_string(four.Pid()) + "\n");
  EXPECT_EQ(TcpOwner(4430), Utils::PORT_REVERSE_PROXY);

  const Process six("exec socat TCP6-LISTEN:4430,ipv6only=1 -");
  WriteText(TUNVEX_RUN "/vpnserver.pid", std::to_string(six.Pid()));
  EXPECT_TRUE(Eventually([] { return TcpOwner(4430) == Utils::PORT_SSLVPN; }));
}

TEST(RedirectSwitch, MakesApacheGiveUpAndRetakePort443) {
  FakeClock clock;
  clock.real_pause = 200ms;
  const std::string installed = ReadText(kWebServerConf);
  EXPECT_EQ(Utils::EnableHttpd443Redirect(), Utils::PORT_WEB_SERVER);

  EXPECT_EQ(Utils::DisableHttpd443Redirect(), Utils::PORT_FREE);
  EXPECT_EQ(Utils::DisableHttpd443Redirect(), Utils::PORT_FREE);
  EXPECT_FALSE(Succeeds("curl -ks https://127.0.0.1/"));

  EXPECT_EQ(Utils::EnableHttpd443Redirect(), Utils::PORT_WEB_SERVER);
  EXPECT_EQ(Shell("curl -ks -o /dev/null -w '%{redirect_url}' https://127.0.0.1/"),
            "http://127.0.0.1:8000/");
  EXPECT_EQ(ReadText(kWebServerConf), installed);
}

TEST(RedirectSwitch, FailsWhenTheWebServerDoesNotFollow) {
  const FakeClock clock;
  ReplaceProgram("/usr/vosk/share/services/httpd-sys");
  EXPECT_FAILS(Utils::EnableHttpd443Redirect(), InternalErrorException, "");
  EXPECT_EQ(clock.Elapsed(), 61s);
  EXPECT_TRUE(Logged("httpd start failed"));
}

TEST(ExecAPI, SucceedsOnlyWhenTheApiDoes) {
  APIRunner::Register("Echo", [](const APIRunner::Request& request) {
    if (request.method != "get") throw std::runtime_error("no such method");
    return Json::Value(request.user);
  });
  Json::Value response;
  EXPECT_EQ(Utils::ExecAPI(response, "Echo", 1, "get"), 0);
  EXPECT_EQ(response["data"], "admin");
  EXPECT_EQ(Utils::ExecAPI(response, "Echo", 1, "set"), -1);
  EXPECT_EQ(Utils::ExecAPI(response, "Missing", 1, "get"), -1);
}

TEST(ServerReservation, IsRemovedByItsMacAndReloadsOnlyThen) {
  const char* dhcpd = "/usr/vosk/share/services/dhcpd";
  const std::string pptp = "dhcp-host=02:11:32:31:87:03,tunvex-pptp,172.21.0.3,86400\n";
  ReplaceProgram(dhcpd);
  WriteText(kDhcpStaticHostsFile,
            pptp + "dhcp-host=02:11:32:31:87:01,tunvex-l2tp,172.21.0.2,86400\n");
  Utils::DhcpRemoveReserveServerIP(TUNVEX_VPN_L2TP);
  Utils::DhcpRemoveReserveServerIP(TUNVEX_VPN_L2TP);
  EXPECT_EQ(ReadText(kDhcpStaticHostsFile), pptp);
  EXPECT_EQ(CallsOf(dhcpd), Lines{"reload"});
}

TEST(Names, AreTranslated) {
  EXPECT_EQ(Utils::StripDuplicateEsacpeChar(R"(a\b\\c)"), R"(a\c)");
  EXPECT_EQ(Utils::DuplicateEsacpeChar(R"(a\c)"), R"(a\\c)");
  EXPECT_EQ(Utils::StringToServiceType("web-portal"), 6);
  EXPECT_EQ(Utils::StringToServiceType("l2tp"), 9);

  std::string interface;
  Utils::TypeToInterface(TUNVEX_VPN_OPENVPN, interface);
  EXPECT_EQ(interface, "tun0");
  EXPECT_FALSE(Utils::CheckL2TPClient());
  WriteText("/tmp/vpnc_current", "[curr_info]\nproto=l2tp-ipsec\n");
  EXPECT_TRUE(Utils::CheckL2TPClient());
}

}  // namespace
}  // namespace VOSK::Tunvex::test
