#include "daemon/daemon_dhcp.h"
#include "include/paths.h"
#include "platform/net/dhcp_server.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "utils/file_utils.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::StartsWith;

constexpr char kPoolScript[] = TUNVEX_SCRIPTS "/ippool.sh";

void ServeLan(bool enabled) {
  const vosk::net::DhcpServer server;
  vosk::net::DhcpServer::Conf4 conf = server.List4().at("br0");
  conf.enabled = enabled;
  server.Set("br0", conf);
  server.Reload();
}

TEST(DhcpServerWatch, MovesTheServicesOffALanThatLosesItsServer) {
  BootNetwork();
  const Daemon daemon(kDhcpSocket);
  ReplaceProgram(TUNVEX_SCRIPTS "/xl2tpd.sh");
  for (const char* service : {"l2tp", "sstp"}) {
    FileUtils::FileSetSection(kSettingsFile, service, "ippool", "br0");
  }
  ASSERT_THAT(Shell("device-enable-l2tp key"), StartsWith("192.168.1."));
  const auto tap_is_up = [] { return !Shell("ip link show tap_br0 up").empty(); };

  DhcpServerWatch watch;
  watch.Pass();
  EXPECT_EQ(L2TPServer().ippool, "br0");

  ServeLan(false);
  watch.Pass();
  EXPECT_THAT(L2TPServer().server_ip, StartsWith("172.21.0."));
  EXPECT_EQ(BridgeOf(TUNVEX_VPN_SSTP), "vbr3");
  EXPECT_FALSE(tap_is_up());

  ServeLan(true);
  watch.Pass();
  EXPECT_TRUE(tap_is_up());
  EXPECT_EQ(CallsOf(TUNVEX_SCRIPTS "/xl2tpd.sh"), (Lines{"restart", "restart"}));
}

TEST(DhcpServerWatch, RepeatsAFailedPassUntilItSucceeds) {
  BootNetwork();
  DhcpServerWatch watch;
  WriteText("/usr/vosk/etc/network.conf", "[br9]\nrole=lan\n");
  ReplaceProgram(kPoolScript, "exit 1");
  watch.Pass();
  EXPECT_TRUE(Logged("Failed to stop tap_br0"));

  ReplaceProgram(kPoolScript);
  watch.Pass();
  watch.Pass();
  EXPECT_EQ(CallsOf(kPoolScript), (Lines{"stopTap br0", "stopTap br0"}));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
