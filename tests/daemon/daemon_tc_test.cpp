#include "daemon/daemon_tc.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "include/paths.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "remotedesktop/remotedesktop.h"
#include "support/matchers.h"
#include "support/traffic_control.h"
#include "tc/tc_client.h"
#include "utils/socket_client.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

class TcDaemon : public testing::Test {
 protected:
  explicit TcDaemon(const std::string& program = "tunvexd") {
    BootNetwork();
    AddPlainClients();
    daemon.emplace(kTcSocket, program);
    AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
    AskTcServer(MakeTcRequest(TC_ADD_USER, "alice", "10.8.0.2", kOpenVpn, "tun0"), "add");
  }

  static int Rebuilds() {
    Logged("");
    return std::stoi(Shell("grep -c 'TC_REBUILD_TC_RULE Done' /var/log/messages || true"));
  }

  std::optional<Daemon> daemon;
};

TEST_F(TcDaemon, AFailureCostsOnlyItsOwnConnection) {
  const vosk::UniqueFd server = ConnectTo(kTcSocket);
  TCPacket answer;
  PacketFormat::WriteToSock(server.Get(), MakeTcRequest(TC_ACTION_RESULT));
  PacketFormat::WriteToSock(server.Get(), MakeTcRequest(TC_GET_USER_MARK, "nobody-known",
                                                        "login-id[pc]:22", "tunvex-rdp"));
  PacketFormat::ReadFromSock(server.Get(), answer);
  EXPECT_EQ(answer.ToString(), "TC_ACTION_RESULT : { Return Code: -1 }");
  PacketFormat::ReadFromSock(server.Get(), answer);
  EXPECT_EQ(answer.command, SOCKET_DATA_EOF);
  EXPECT_TRUE(Logged("Unsupport command 12 for server"));
  EXPECT_TRUE(Logged("Name: nobody-known, Ip: [pc]:22,"));
  EXPECT_FALSE(Logged("login-id"));

  EXPECT_EQ(ExchangePacket(kTcSocket, MakeTcRequest(TC_GET_USER_MARK, "bob", "k", "tunvex-rdp"))
                .ToString(),
            "TC_GET_USER_MARK : { Name: bob, Ip: k, Type: tunvex-rdp, UploadMark: 511, "
            "DownloadMark: 512 }");

  daemon.reset();
  RequestSampling();
  EXPECT_TRUE(Logged("TC timer Error: Failed to connect domain socket."));
}

TEST_F(TcDaemon, TheCheckerRebuildsWhatIsOutOfOrderAndNothingElse) {
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.SaveConfig();
  CheckTrafficControl();
  EXPECT_TRUE(Logged("Failed to Check RemoteDesktop TC"));
  EXPECT_EQ(Rebuilds(), 0);

  const Lines rules = FirewallRules();
  int faults = 0;
  const std::string ask = std::string("touch ") + kTcRebuildMarker;
  for (const char* fault : {ask.c_str(), "iptables -F TUNVEX_SERVER_FORWARD",
                            "iptables -A TUNVEX_SERVER_FORWARD -s 10.8.0.9 -j VOSK_FORWARD_ACCEPT",
                            "tc qdisc del dev tun0 root", "tc class del dev eth0 classid 1:509",
                            "nft delete table inet vosktc"}) {
    Shell(fault);
    CheckTrafficControl();
    CheckTrafficControl();
    EXPECT_EQ(Rebuilds(), ++faults) << fault;
    EXPECT_EQ(FirewallRules(), rules) << fault;
  }
}

TEST_F(TcDaemon, TheCheckerAsksTheReverseProxyAboutItsMarks) {
  VPNConf portal("webportal");
  portal.SetFlag("enable", true);
  portal.Save();
  const Process proxy("exec socat UNIX-LISTEN:" TUNVEX_RUN
                      "/vpnportal.sock,fork 'SYSTEM:cat /run/reply; cat >>/run/commands'");
  ASSERT_TRUE(Eventually([] { return Exists(TUNVEX_RUN "/vpnportal.sock"); }));
  WriteText("/run/reply", R"({"success": true})");
  CheckTrafficControl();
  EXPECT_EQ(Rebuilds(), 0);
  WriteText("/run/reply", R"({"success": false})");
  CheckTrafficControl();
  EXPECT_EQ(Rebuilds(), 1);
  EXPECT_TRUE(Eventually([] { return Succeeds("grep -q rebuild_tc /run/commands"); }));
}

TEST_F(TcDaemon, TheToolsSocketMarksShape) {
  Limit({TUNVEX_UG_USER, "bob"}, 100);
  const std::string marks = Shell("vosktunvextool -t -m bob 'sid[host]:22' tunvex-rdp");
  ASSERT_EQ(marks, "12\n66833\n66834");
  EXPECT_EQ(Shell("vosktunvextool -t -m bob 'sid[host]:22' tunvex-rdp"), marks);

  // 200 kB at 100 kB/s, less what the class may send at once.
  Process sink("exec ip netns exec lan socat -u TCP-LISTEN:9000 /dev/null");
  const auto start = std::chrono::steady_clock::now();
  Shell(
      "head -c 200000 /dev/zero |"
      "socat -u - TCP:192.168.1.10:9000,retry=500,interval=0.02,setsockopt-int=1:12:66833");
  EXPECT_EQ(sink.Wait(), 0);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
  EXPECT_GT(UserClasses("br0")[511].bytes, 200000U);

  Shell("vosktunvextool -t -d bob 'sid[host]:22' tunvex-rdp");
  EXPECT_THAT(UserClasses("br0"), testing::ElementsAre(testing::Key(509)));
}

// Counts, in /run/reads, the daemon's readings of the user and group lists and its questions of
// the database for speed limits.
class TcDaemonReads : public TcDaemon {
 protected:
  TcDaemonReads() : TcDaemon(WithPreloaded("count-reads.so", "tunvexd")) {}

  static std::map<std::string, int> ReadsOfARebuild() {
    Shell("rm -f /run/reads");
    AskTcServer(MakeTcRequest(TC_REBUILD_TC_RULE), "rebuild");
    std::map<std::string, int> reads;
    const std::string text = ReadText("/run/reads");
    for (const std::string_view line : vosk::SplitLines(text)) ++reads[std::string(line)];
    return reads;
  }
};

// Above the threshold the lists are read once, and below it each user is searched for alone; the
// database is asked for the limits once either way.
TEST_F(TcDaemonReads, ARebuildAsksOnceForAllItsUsersAndListsThemOnlyWhenThatCostsLess) {
  Limit({TUNVEX_UG_GROUP, "staff"}, 1000);
  AddConnection("bob", TUNVEX_VPN_OPENVPN, "10.8.0.3");
  EXPECT_EQ(ReadsOfARebuild(), (std::map<std::string, int>{{"limits", 1}}));

  std::string members;
  for (size_t user = 0; user < vosk::kUsersWorthAListing; ++user) {
    Shell(vosk::Format("echo user%zu:x:%zu:100::/:/bin/false >>/etc/passwd", user, 20000 + user));
    members += vosk::Format(",user%zu", user);
    AddConnection(vosk::Format("user%zu", user), TUNVEX_VPN_OPENVPN,
                  vosk::Format("10.8.0.%zu", 10 + user));
  }
  Shell("sed -i '/^staff:/s/$/" + members + "/' /etc/group");
  EXPECT_EQ(ReadsOfARebuild(), (std::map<std::string, int>{{"groups", 1}, {"limits", 1},
                                                           {"users", 1}}));
  EXPECT_EQ(FirewallRules().size(), (vosk::kUsersWorthAListing + 2) * 5);
  EXPECT_EQ(Shell("vosktunvextool -t -c"), "TC works well");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
