#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "support/matchers.h"
#include "support/stand_ins.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {
namespace {

#define CONF_DIRECTORY TUNVEX_ETC "/remotedesktop"
#define CONF_FILE CONF_DIRECTORY "/voskremotedesktop.conf"
// Made by the installation for guacd's recordings and drives.
#define GUACD_FILES "/var/lib/tunvex-guacd"

void SwitchOn() {
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.SaveConfig();
}

TEST(GatewaySettings, LoadUpToTheFirstBadNumber) {
  WriteText(CONF_FILE, "enable=Yes\nwebsocket_port=9489abc\nhttps_port=abc\nmax_connections=5\n");
  const RemoteDesktop gateway;
  EXPECT_FALSE(gateway.enable);
  EXPECT_EQ(gateway.websocket_port, 9489);
  EXPECT_EQ(gateway.max_connections, 0);
  EXPECT_TRUE(Logged("Failed to load remotedesktop config: stoi"));
}

TEST(GatewaySettings, SaveFourKeysAndKeepTheRest) {
  RemoteDesktop gateway;
  gateway.enable = gateway.deny_duplicate_login = gateway.allow_save_auth = true;
  gateway.https_port = 4443;
  gateway.websocket_port = gateway.max_connections = 1;
  gateway.SaveConfig();

  Json::Value out;
  RemoteDesktop().GetConfig(out);
  EXPECT_EQ(out, ParseJson(R"({"enable": true, "websocket_port": 9489, "https_port": 4443,
      "max_connections": 20, "deny_duplicate_login": true, "allow_save_auth": true})"));
  EXPECT_THAT(ReadText(TUNVEX_ETC "/TunvexServer.sc"),
              testing::HasSubstr("[tun_vex_remotedesktop]\n\tdst.ports=9489,4443/tcp\n"));
}

TEST(GatewaySettings, ThatCannotBeReadOrWrittenFailTheSave) {
  const RemoteDesktop gateway;
  // Even root cannot read a process's memory from its start.
  Shell("mv " CONF_FILE " /tmp/conf; ln -s /proc/self/mem " CONF_FILE);
  EXPECT_FAILS(gateway.SaveConfig(), FileOperationException, "");
  EXPECT_TRUE(Succeeds("test -L " CONF_FILE));

  Shell("mv /tmp/conf " CONF_FILE);
  FillDisk(CONF_DIRECTORY);
  EXPECT_FAILS(SwitchOn(), FileOperationException, "");
  EXPECT_EQ(RemoteDesktop().guacd_port, 4822);
}

TEST(GatewayScript, RunsTheGatewayWithGuacd) {
  RemoteDesktop gateway;
  gateway.Restart();
  EXPECT_FAILS(gateway.Start(), InternalErrorException, "");
  EXPECT_TRUE(Logged("guacd is not installed"));

  WriteText(TUNVEX_TARGET "/bin/guacd",
            "#!/usr/bin/python3 -I\nimport signal, socket, sys\n"
            "for kind in 'recordings', 'drives':\n"
            "    open(f'" GUACD_FILES
            "/{kind}/started', 'w').close()\n"
            "held = socket.create_server((sys.argv[3], int(sys.argv[5])))\nsignal.pause()\n");
  Shell("chmod +x " TUNVEX_TARGET "/bin/guacd");
  SwitchOn();
  gateway.Start();
  gateway.Restart();
  EXPECT_EQ(ListenerOn(4822), "guacd");
  // Where a session records or shares a drive, guacd may write.
  EXPECT_EQ(
      Shell("stat -c '%U %G' " GUACD_FILES "/recordings/started " GUACD_FILES "/drives/started"),
      "tunvex-guacd tunvex-guacd\ntunvex-guacd tunvex-guacd");
  // Its own account and group, and no other group.
  EXPECT_EQ(Shell("stat -c '%U %G' /proc/$(cat " TUNVEX_TARGET "/var/run/guacd.pid)"),
            "tunvex-guacd tunvex-guacd");
  EXPECT_EQ(Shell("grep ^Groups: /proc/$(cat " TUNVEX_TARGET "/var/run/guacd.pid)/status"),
            "Groups:\t ");
  EXPECT_EQ(ListenerOn(9489), "voskremotedeskt");
  EXPECT_NO_THROW(RemoteDesktopHandler::RdpMarkCheckCommand());

  gateway.Stop();
  EXPECT_EQ(ListenerOn(4822) + ListenerOn(9489), "");
}

TEST(GatewayCommands, AreDroppedWhileItIsOffAndFailWhileItIsSilent) {
  RemoteDesktopHandler::SendUserLogout("sid");
  RemoteDesktopHandler::RdpRebuildMarkCommand();
  EXPECT_EQ(RemoteDesktopHandler::RdpMarkCheckCommand(), 1);

  SwitchOn();
  EXPECT_FAILS(RemoteDesktopHandler::SendKickConnection("sid[host]:22", "alice"), TunvexException,
               "Failed to connect domain socket.");
  EXPECT_TRUE(Logged("DelUser Error [Failed to connect domain socket.]"));

  const Process mute(std::string("exec socat UNIX-LISTEN:") + kRemoteDesktopSocket +
                     " SYSTEM:'head -c 5 >/dev/null'");
  ASSERT_TRUE(Eventually([] { return Succeeds("ss -Hlx | grep -q remotedesktopd.sock"); }));
  EXPECT_FAILS(RemoteDesktopHandler::RdpMarkCheckCommand(), TunvexException,
               "Server close socket improperly");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
