#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>

#include "include/paths.h"
#include "platform/base/text.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "support/ppp.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "vpn/l2tp_server.h"
#include "vpn/pptp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

constexpr char kL2tpScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";
constexpr char kPppOptions[] = TUNVEX_ETC "/l2tp/options.xl2tpd";
// This file holds the key in plain text, between RestorePSK, which writes it, and RemovePlainPSK.
constexpr char kPlainKey[] = TUNVEX_ETC "/l2tp/ipsec_l2tp.secrets";
constexpr char kPptpScript[] = TUNVEX_SCRIPTS "/accel-pppd.sh";
constexpr char kPptpFile[] = TUNVEX_ETC "/pptp/accel-pppd.conf";

// The server starts from what its files hold, so settings that the JSON leaves out keep their
// values from earlier saves in the same test. Whatever SaveConfig throws reaches the caller.
template <class Server>
void Save(const std::string& settings) {
  Server server;
  server.SetConfig(ParseJson(settings).value());
  server.SaveConfig();
}

// Saves the settings, and expects a new object to show each of them.
template <class Server>
Json::Value ExpectRoundTrip(const std::string& settings) {
  Save<Server>(settings);
  Json::Value shown;
  Server().GetConfig(shown);
  const Json::Value given = ParseJson(settings).value();
  // Just the members that were given are compared, so a caller may pass a subset. A key given as
  // the placeholder is expected back as the placeholder.
  for (const std::string& key : given.getMemberNames()) EXPECT_EQ(shown[key], given[key]) << key;
  EXPECT_EQ(shown["range_begin"], "10.0.0.0");
  EXPECT_EQ(shown["range_end"], "10.0.0.255");
  return shown;
}

std::string AllSettingsFiles() { return Shell("find " TUNVEX_ETC " -type f | sort | xargs cksum"); }

// Each member is a piece of JSON text, spliced in behind "enable". The checksums are taken once,
// before the first attempt, so a change made by any of the refused saves shows.
template <class Server>
void ExpectRefused(const Lines& members) {
  const std::string before = AllSettingsFiles();
  for (const std::string& member : members) {
    EXPECT_THROW(Save<Server>(R"({"enable": true, )" + member + "}"), TunvexException) << member;
    EXPECT_EQ(AllSettingsFiles(), before) << member;
  }
}

TEST(PppServers, RefuseWhatTheirFilesCannotCarryBeforeAnyChanges) {
  // The sizes lie one step outside the allowed 128 to 16384. The strings carry a line feed or a
  // quote that would start a new directive in the written file.
  const Lines shared = {R"("mtu": 127)",
                        R"("mtu": 16385)",
                        R"("mtu": -1400)",
                        R"("server_ip": "nodots")",
                        R"("server_ip": "10.0.0.1\nplugin x")",
                        R"("custom_dns": true, "dns": "1.1.1.1\nnoauth")",
                        R"("custom_dns": true, "dns": "")",
                        R"("ippool": "vbr3\"")"};
  ExpectRefused<PPTPServer>(shared);
  ExpectRefused<L2TPServer>(shared);
  // The key may have 512 characters, so 513 is the first length refused.
  ExpectRefused<L2TPServer>({R"("psk": "hunter2\"")", R"("psk": "hunter2\r")",
                             R"("psk": ")" + std::string(513, 'k') + "\"",
                             R"("listen_intf": "eth0\n")"});
  EXPECT_TRUE(Logged("The format of Server IP [nodots] is wrong"));
  EXPECT_TRUE(Logged("The value of [mtu] must lie between 128 and 16384: 16385"));
  // The reason for a refusal is logged, but the key that was refused must not be.
  EXPECT_FALSE(Logged("hunter2"));
  for (const char* edge : {R"({"mtu": 128})", R"({"mtu": 16384})"}) {
    Save<L2TPServer>(edge);
    Save<PPTPServer>(edge);
  }
  EXPECT_EQ(L2TPServer().mtu, 16384);
  EXPECT_EQ(PPTPServer().mtu, 16384);

  // MPPE takes its keys from an MS-CHAP login.
  ExpectRefused<PPTPServer>({R"("auth_type": 0, "mppe_type": 2)"});
  EXPECT_TRUE(Logged("MPPE cannot be required of PAP logins"));

  // The secret is written into a line whose fields are separated by commas, so this one would end
  // early and bring an auth-port of its own.
  FileUtils::FileSetSection(kSettingsFile, "pptp", "radius_secret", "a,auth-port=1");
  ExpectRefused<PPTPServer>({R"("mppe_type": 2)"});
}

TEST(PppServers, FailToLoadDamagedFilesWithTheReasonInTheLog) {
  // Each pair has an edit for sed and the complaint that it must cause. The first four spoil what
  // the L2TP server loads, the last two what the PPTP server loads.
  const std::pair<const char*, const char*> cases[] = {
      {"s/^ip range=.*/ip range=10.0.0.1/", "Cannot get L2TP client IP range"},
      {"s/^ip range=.*/ip range=1-9/", "Client IP format error"},
      {"/^mtu /d", "Failed to get line [mtu ]"},
      {"s/^PSK=/PSK=forged/", "Failed to decrypt pre-shared key"},
      {"/^tunnel=/d", "Cannot get PPTP client IP range"},
      {"/^dns1=/d", "Get [dns1] from"},
  };
  for (const auto& [edit, complaint] : cases) {
    // The defaults are copied back before each edit, so that one case's damage does not reach the
    // next.
    Shell("cd " TUNVEX_ETC "; cp -r " TUNVEX_TARGET "/defaults/* .; sed -i '" + std::string(edit) +
          "' l2tp/* pptp/*");
    // The L2TP server is constructed first; for the PPTP cases it has to load without complaint
    // before the second constructor throws.
    EXPECT_FAILS((L2TPServer(), PPTPServer()), TunvexException, "");
    EXPECT_TRUE(Logged(complaint)) << complaint;
  }
}

TEST(PppServers, RestartWithoutTheDaemonAndReportTheirScriptsFailure) {
  BootNetwork();
  // The address is set on the object in memory. The new object made by decltype reads the files,
  // and so shows that the address was saved along the way.
  const auto check = [](auto server, const char* script) {
    server.server_ip = "172.21.0.9";
    ReplaceProgram(script);
    server.Start();
    server.Restart();
    server.Stop();
    EXPECT_EQ(CallsOf(script), (Lines{"start", "restart", "stop"}));
    EXPECT_EQ(decltype(server)().server_ip, "172.21.0.9");

    ReplaceProgram(script, "exit 1");
    EXPECT_FAILS(server.Start(), InternalErrorException, "");
    EXPECT_FAILS(server.Restart(), InternalErrorException, "");
    EXPECT_FAILS(server.Stop(), InternalErrorException, "");
  };
  WriteText("/tmp/vpnc_ipsec_ready", "");
  check(L2TPServer(), kL2tpScript);
  check(PPTPServer(), kPptpScript);
  EXPECT_FALSE(Exists("/tmp/vpnc_ipsec_ready"));
  // With no daemon to give an address the request fails, yet the calls above went through: the
  // failure is logged and does not stop a server.
  EXPECT_TRUE(Logged("GetServerIPFromIPPool error"));
}

// No daemon answers here, so a lease that was given up or asked for leaves a line in the log.
TEST(PppServers, RefuseARestartThatCouldNotSaveBeforeGivingUpTheirAddress) {
  BootNetwork();
  // SetConfig takes the bad settings, and the restart is what refuses them. By then neither the
  // script may have run nor the lease been touched, since the running server would lose its
  // address for a restart that cannot succeed.
  const auto check = [](auto server, const char* script, const char* settings) {
    ReplaceProgram(script);
    server.SetConfig(ParseJson(settings).value());
    EXPECT_THROW(server.Restart(), TunvexException) << settings;
    EXPECT_EQ(CallsOf(script), Lines{}) << settings;
    EXPECT_FALSE(Logged("ReleaseServerIP error")) << settings;
    EXPECT_FALSE(Logged("GetServerIPFromIPPool error")) << settings;
  };
  for (const char* settings : {R"({"custom_dns": true, "dns": ""})", R"({"ippool": "vbr3\""})"}) {
    check(L2TPServer(), kL2tpScript, settings);
    check(PPTPServer(), kPptpScript, settings);
  }
  check(PPTPServer(), kPptpScript, R"({"auth_type": 0, "mppe_type": 2})");
  check(L2TPServer(), kL2tpScript, R"({"psk": "hunter2\""})");
  check(L2TPServer(), kL2tpScript, R"({"listen_intf": "eth0\n"})");
}

// The exit status of `work`, 1 if it threw, done by a process alone in a pid namespace of its own.
// It sees in /proc the processes of the device, and a signal finds each of them gone: to it, each
// has ended since it was listed.
int AloneInAPidNamespace(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    // A new pid namespace holds the children made after this call, not the caller itself, hence
    // the second fork. /proc is still the one mounted for the device, so the pids read there mean
    // nothing to kill in the new namespace.
    if (unshare(CLONE_NEWPID) != 0) _exit(2);
    const pid_t alone = fork();
    if (alone == 0) {
      try {
        work();
      } catch (...) {
        // _exit skips the exit handlers and buffered output that this copy has inherited from the
        // test process.
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    // 3 stands for a process that did not exit by itself, 2 above for a namespace that could not
    // be made. The caller gets -1 if the outer child ended abnormally, so 0 means that the work
    // was really done.
    _exit(waitpid(alone, &status, 0) == alone && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PppKick : public testing::Test {
 protected:
  PppKick() {
    AddPppLink("ppp100", "172.21.0.9", "10.0.0.10");
    AddPppLink("ppp101", "172.21.0.9", "10.0.0.1");
  }

  // Open records have status 0 and do not appear here. An empty result after a kick therefore
  // means that the kick itself closed nothing.
  static Lines EndedAbnormally() {
    return Query("SELECT signature FROM connectivity WHERE status AND time_stop < 1e18");
  }
};

TEST_F(PppKick, EndsExactlyTheL2tpClientsPppd) {
  Save<L2TPServer>(R"({"server_ip": "172.21.0.9"})");
  FakePppd other("172.21.0.9", "10.0.0.10");
  FakePppd kicked("172.21.0.9", "10.0.0.1");
  const CntDbHelper::Conf record = AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");

  L2TPServer().KickConnection(record);
  // A process ended by a signal is reported in the shell's way, as 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(kicked.Wait(), 128 + SIGTERM);
  EXPECT_EQ(EndedAbnormally(), Lines{});  // its daemon's hook closes the record

  // The link of a PPTP client that has been given the address since.
  L2TPServer().KickConnection(record);
  // The pppd is gone this time, so the kick closes the record itself. The link at the same address
  // is left alone, as it may belong to the other server.
  EXPECT_EQ(EndedAbnormally(), Lines{"10.0.0.1"});
  EXPECT_TRUE(other.Running());
  EXPECT_TRUE(Succeeds("ip link show ppp101"));

  // Nothing at all has this address, neither a link nor a pppd, and that too closes the record.
  const CntDbHelper::Conf gone = AddConnection("bob", TUNVEX_VPN_L2TP, "10.0.0.2");
  L2TPServer().KickConnection(gone);
  EXPECT_EQ(EndedAbnormally(), (Lines{"10.0.0.1", "10.0.0.2"}));

  // A pppd that ends between the listing and the kill is as good as none.
  const CntDbHelper::Conf ending = AddConnection("bob", TUNVEX_VPN_L2TP, "10.0.0.10");
  EXPECT_EQ(AloneInAPidNamespace([&] { L2TPServer().KickConnection(ending); }), 0);
  EXPECT_TRUE(other.Running());
  EXPECT_EQ(EndedAbnormally(), (Lines{"10.0.0.1", "10.0.0.2", "10.0.0.10"}));
}

// A record is closed where no session can hold its address: none is listed, or no accel-pppd runs
// to hold one. Only a daemon that runs and cannot be asked, or does not end the session, is a
// failure.
TEST_F(PppKick, EndsThePptpSessionAtTheAddressOrClosesTheStaleRecord) {
  const std::string shown = AccelCmdListing({" ppp1   | 10.0.0.1"});
  // What accel-cmd says with no daemon to answer it.
  const std::string unanswered = R"(echo 'Connection to "localhost:2001" failed'; exit 3)";
  // The dots are escaped and both ends anchored, so the daemon is asked for exactly this address.
  const Lines listed = {R"(show sessions ifname,ip match ip ^10\.0\.0\.1$)"};
  const Lines ended = {listed[0], "terminate ip 10.0.0.1 hard"};
  // A stopped daemon leaves no process behind. A crashed one is played by a pid file that names
  // process 1, which is some other program.
  enum Daemon { kRunning, kStopped, kCrashed };
  const std::string stalls = "exec sleep 600";
  // stand_in is the shell text that plays accel-cmd, calls what it must have been asked, and
  // closed whether the kick itself closes the record. A null failure means that the kick must not
  // throw. Where the text begins with a test for "show", the listing works and the terminate
  // command fails or hangs.
  const struct {
    std::string stand_in;
    Daemon daemon;
    Lines calls;
    bool closed;
    const char* failure;
    // How long the kick waits for accel-cmd.
    std::chrono::seconds waits{0};
  } cases[] = {
      {shown, kRunning, ended, false, nullptr},
      {AccelCmdListing({}), kRunning, listed, true, nullptr},
      // Another address, as a regular expression could have let through.
      {AccelCmdListing({" ppp2   | 10.0.0.10", " ppp3   | 10.0.0.1x", " 10.0.0.1 | 10.0.0.2"}),
       kRunning, listed, true, nullptr},
      {unanswered, kStopped, listed, true, nullptr},
      // Its pid file names a process of another program now.
      {unanswered, kCrashed, listed, true, nullptr},
      {unanswered, kRunning, listed, false, "Failed to kill a PPTP client"},
      {"[ $1 = show ] && " + shown, kRunning, ended, false, "Failed to kill a PPTP client"},
      {"[ $1 = show ] && " + shown, kStopped, ended, true, nullptr},
      // A daemon that hangs, asked or told.
      {stalls, kRunning, listed, false, "Failed to kill a PPTP client", 10s},
      {"[ $1 = show ] && " + shown + " || " + stalls, kRunning, ended, false,
       "Failed to kill a PPTP client", 10s},
  };
  constexpr char kDaemon[] = TUNVEX_TARGET "/bin/accel-pppd";
  // The daemon is started with "-d -c file -p pidfile", so $5 is the pid file. The loop runs in
  // the background with its output closed off, or whoever reads the script's output would wait for
  // it.
  ReplaceProgram(kDaemon, "while sleep 1; do :; done >/dev/null 2>&1 & echo $! >$5");
  for (const auto& [stand_in, daemon, calls, closed, failure, waits] : cases) {
    SCOPED_TRACE(stand_in + (daemon == kRunning ? ", running" : ", not running"));
    Shell(std::string(kPptpScript) + " stop");
    if (daemon == kRunning) Shell(std::string(kPptpScript) + " start");
    if (daemon == kCrashed) WriteText(TUNVEX_RUN "/accel-pppd.pid", "1\n");
    // Calls pile up in these files, and the comparison below is with this case's calls alone.
    Shell("rm -f /run/*.calls");
    ReplaceProgram(kAccelCmd, stand_in);
    Query("DELETE FROM connectivity");
    const CntDbHelper::Conf record = AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.0.1");
    const auto begun = std::chrono::steady_clock::now();
    if (failure) {
      EXPECT_FAILS(PPTPServer().KickConnection(record), TunvexException, failure);
    } else {
      PPTPServer().KickConnection(record);
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    // The lower bound shows that a hanging accel-cmd gets its full 10 s, the upper one that the
    // kick then gives up instead of waiting for the 600 s sleep.
    EXPECT_GE(took, waits);
    EXPECT_LT(took, waits + 2s);
    EXPECT_EQ(CallsOf(kAccelCmd), calls);
    EXPECT_EQ(EndedAbnormally(), closed ? Lines{"10.0.0.1"} : Lines{});
  }
  EXPECT_TRUE(Logged("Terminate PPTP connection [10.0.0.1] failed"));
  EXPECT_TRUE(Logged("accel-pppd is not running, so no PPTP session holds [10.0.0.1]"));

  // No link carries it, so no session can hold it.
  Query("DELETE FROM connectivity");
  PPTPServer().KickConnection(AddConnection("bob", TUNVEX_VPN_PPTP, "10.0.0.100"));
  EXPECT_EQ(EndedAbnormally(), Lines{"10.0.0.100"});
  // These are still the calls of the last case in the table: without a link the record was closed
  // and accel-cmd not asked.
  EXPECT_EQ(CallsOf(kAccelCmd), ended);
}

// The database only logs a kick and closes the record of a session that is gone: without it, a
// session is still ended, and only a gone one's record stays open, the kick failing. A locked one
// costs its busy time-out of 15 s at each use.
TEST_F(PppKick, EndsThePptpSessionWithTheDatabaseMissingOrLocked) {
  // Both records are added while the database can still be used; the kicks work on these copies
  // after it has gone.
  ReplaceProgram(kAccelCmd, AccelCmdHoldingEveryAddress());
  const CntDbHelper::Conf record = AddConnection("alice", TUNVEX_VPN_PPTP, "10.0.0.1");
  const CntDbHelper::Conf gone = AddConnection("bob", TUNVEX_VPN_PPTP, "10.0.0.100");
  const Lines ended = {R"(show sessions ifname,ip match ip ^10\.0\.0\.1$)",
                       "terminate ip 10.0.0.1 hard"};
  const std::string database = kDatabaseFile;
  // The wait is what one use of the database costs. The kick of a live session may use it once,
  // that of a gone one twice, so a locked database allows 18 s and 33 s, and a missing one 3 s for
  // either.
  const auto expect_kicks = [&](std::chrono::seconds wait) {
    Shell("rm -f /run/*.calls");
    auto begun = std::chrono::steady_clock::now();
    PPTPServer().KickConnection(record);
    EXPECT_EQ(CallsOf(kAccelCmd), ended);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, wait + 3s);
    begun = std::chrono::steady_clock::now();
    EXPECT_THROW(PPTPServer().KickConnection(gone), TunvexException);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2 * wait + 3s);
  };

  // Moving the file away makes opening it fail at once; it is moved back before the lock is tried.
  Shell("mv " + database + " " + database + ".kept");
  expect_kicks(0s);
  EXPECT_TRUE(Logged("Failed to log the kick of [10.0.0.1]: Failed to open connectivity database"));
  Shell("mv " + database + ".kept " + database);

  // The holder waits for the lock as long as the package would, since the probe takes it a moment.
  const Process holder(
      "exec sh -c \"(echo 'BEGIN EXCLUSIVE;'; sleep 600) | sqlite3 -cmd '.timeout 15000' " +
      database + "\"");
  // The sleep keeps the holder's input open, and with it the transaction. The probe has no
  // time-out of its own, so it fails as soon as the lock is taken, and the kicks start after that.
  ASSERT_TRUE(Eventually([&] { return !Succeeds("sqlite3 " + database + " 'BEGIN IMMEDIATE'"); }));
  expect_kicks(15s);
}

TEST(L2TPServer, LoadsWhatItSavedAndKeepsItsKeyThroughThePlaceholder) {
  BootNetwork();
  const std::string longest_key(512, 'k');
  Save<L2TPServer>(R"({"psk": ")" + longest_key + "\"}");
  // The placeholder comes back from a client that saw the settings but not the key. Saving it has
  // to leave the stored key of 512 characters as it was.
  const Json::Value shown = ExpectRoundTrip<L2TPServer>(R"({"enable": true, "ippool": "vbr3",
      "server_ip": "192.168.1.9", "custom_dns": true, "dns": "9.9.9.9", "client_num": 3,
      "deny_duplicate_login": true, "auth_type": 0, "mtu": 1300, "kernel_mode": false,
      "sha2-truncbug": true, "listen_intf": "eth1", "listen_intf_id": 1,
      "listen_intf_pppoe_serv_id": 2, "listen_auto_intf": false, "psk": "********"})");
  EXPECT_EQ(shown["listen_intf_array"][shown["auto_intf_index"].asInt()]["ip"], "192.0.2.2");
  EXPECT_EQ(L2TPServer().psk, longest_key);
  // The stored form must not show the key: no settings file may have even eight of its characters
  // in a row.
  EXPECT_FALSE(Succeeds("grep -r kkkkkkkk " TUNVEX_ETC));
  ExpectRoundTrip<L2TPServer>(R"({"psk": ""})");
}

TEST(L2TPServer, SetsItsOwnPppOptionsAndKeepsTheOthers) {
  // The mtu and ms-dns lines are to be rewritten where they stand, both refuse-pap lines and the
  // other login line removed, and the missing mru line put at the end. "debug" is not the server's
  // and stays.
  WriteText(kPppOptions, "debug\nrequire-mschap-v2\nmtu 1\nrefuse-pap\nrefuse-pap\nms-dns ::\n");
  const std::string kept = "debug\nmtu 1280\nms-dns 192.0.2.1\n";
  Save<L2TPServer>(R"({"auth_type": 2, "mtu": 1280})");
  EXPECT_EQ(ReadText(kPppOptions), kept + "mru 1280\n");
  // Type 2 leaves no login line in the file, and a file without one loads as type 1.
  EXPECT_EQ(L2TPServer().auth_type, 1);
  Save<L2TPServer>(R"({"auth_type": 0})");
  EXPECT_EQ(ReadText(kPppOptions), kept + "mru 1280\nrequire-pap\n");

  // With no name server to pass on, the clients are given 8.8.8.8.
  WriteText("/etc/resolv.conf", "");
  Save<L2TPServer>(R"({"auth_type": 1})");
  EXPECT_THAT(ReadText(kPppOptions), EndsWith("ms-dns 8.8.8.8\nmru 1280\nrefuse-pap\nrefuse-chap\n"
                                              "refuse-mschap\nrequire-mschap-v2\n"));
}

TEST(L2TPServer, WritesThePlainKeyForRootOnly) {
  // The key has a percent sign and a hash, which a format string or a comment rule would spoil on
  // the way.
  Save<L2TPServer>(R"({"psk": "50% of #1"})");
  // The file exists already with wider access, so writing the key must also narrow the mode to
  // 0600.
  WriteText(kPlainKey, "left behind, for all to read");
  EXPECT_EQ(L2TPServer().RestorePSK(), 0);
  EXPECT_EQ(ReadText(kPlainKey), "%any %any: PSK \"50% of #1\"\n");
  EXPECT_EQ(ModeOf(kPlainKey), 0600);
  EXPECT_EQ(L2TPServer().RemovePlainPSK(), 0);
  EXPECT_FALSE(Exists(kPlainKey));
}

TEST(L2TPServer, FollowsItsWanPortOrPppoeLink) {
  // Writes the network's configuration with the port as WAN number 1 and the link as PPPoE number
  // 2. The tests then change the names and keep the numbers.
  const auto name_uplinks = [](const std::string& port, const std::string& link) {
    WriteText("/usr/vosk/etc/network.conf",
              "[" + port + "]\nrole=wan\nnumber=1\n[" + link + "]\nrole=pppoe\nnumber=2\n");
  };
  name_uplinks("eth1", "ppp0");
  L2TPServer().UpdateAutoIf("eth1");
  name_uplinks("eth7", "ppp0");
  // The server remembered the number of eth1, not just its name, and finds the same port under its
  // new name eth7.
  L2TPServer().AutoUpdateIf();
  EXPECT_EQ(L2TPServer().listen_intf, "eth7");

  L2TPServer().UpdateAutoIf("ppp0");
  name_uplinks("eth7", "ppp3");
  L2TPServer().AutoUpdateIf();
  // ppp3 is now the right name, but the link does not exist yet, so there is no address to listen
  // on.
  EXPECT_FAILS(L2TPServer().Start(), InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to get ip of ppp3"));
  AddPppLink("ppp3", "198.51.100.2", "198.51.100.1");
  L2TPServer().UpdateL2tpIPsecConfIP();
  EXPECT_EQ(Shell("grep -hF 198.51.100.2 " TUNVEX_ETC "/l2tp/*"),
            "\tleft=198.51.100.2\nlisten-addr=198.51.100.2");

  Save<L2TPServer>(R"({"listen_auto_intf": false, "listen_intf_pppoe_serv_id": 9})");
  // The automatic choice is switched off, so this call must not change the interface. Number 9
  // belongs to no uplink, and the failed update keeps ppp3 as well.
  L2TPServer().UpdateAutoIf("eth7");
  EXPECT_FAILS(L2TPServer().AutoUpdateIf(), TunvexException, "Failed to get ifname");
  EXPECT_EQ(L2TPServer().listen_intf, "ppp3");
}

TEST(PPTPServer, GeneratesItsDaemonsWholeFileForRootOnly) {
  Shell("chmod 644 " TUNVEX_ETC "/pptp/*");
  // A temporary file left by an earlier save must not get in the way of this one or end up in the
  // result.
  WriteText(TUNVEX_ETC "/pptp/accel-pppd.conf.tmp", "left behind");
  ExpectRoundTrip<PPTPServer>(R"({"enable": true, "server_ip": "172.21.0.9", "client_num": 4,
      "auth_type": 1, "mppe_type": 2, "mtu": 1380})");
  EXPECT_EQ(ModeOf(kPptpFile), 0600);
  EXPECT_EQ(ReadText(kPptpFile), R"([modules]
log_syslog
pptp
radius
ippool
pppd_compat
auth_mschap_v2
[client-ip-range]
disable
[ppp]
mtu=1380
mru=1380
ipv4=require
ipv6=deny
[pptp]
verbose=1
mppe=require
[dns]
dns1=192.0.2.1
[log]
copy=1
level=3
[ip-pool]
gw-ip-address=172.21.0.9
tunnel=10.0.0.0-255
[radius]
nas-identifier=tunvex-pptp
server=127.0.0.1,marlowquint,auth-port=31689,acct-port=31690,fail-time=40
timeout=40
[pppd-compat]
ip-up=/etc/ppp/ip-up
ip-down=/etc/ppp/ip-down
radattr-prefix=/var/run/radattr
[cli]
tcp=127.0.0.1:2001
telnet=127.0.0.1:2000
)");
}

// The keys that accel-ppp 1.10 to 1.14 read in the sections that the service writes. It passes over
// a section or a key of any other name in silence.
const std::map<std::string, std::set<std::string>> kAccelPppKeys = {
    {"ppp", {"mtu", "mru", "ipv4", "ipv6"}},
    {"pptp", {"verbose", "mppe"}},
    {"dns", {"dns1", "dns2"}},
    {"log", {"copy", "level"}},
    {"ip-pool", {"gw-ip-address", "tunnel"}},
    {"radius", {"nas-identifier", "server", "timeout"}},
    {"pppd-compat",
     {"ip-pre-up", "ip-up", "ip-down", "ip-change", "radattr-prefix", "verbose", "fork-limit"}},
    {"cli", {"tcp", "telnet"}},
};

TEST(PPTPServer, WritesOnlySectionsAndKeysThatAccelPppReads) {
  Save<PPTPServer>(R"({"server_ip": "172.21.0.9", "mppe_type": 0, "auth_type": 0})");
  const std::string file = ReadText(kPptpFile);
  std::string section;
  // Follows the current section: "[ppp]" without its first and last character is "ppp". Lines
  // without an equals sign, such as the names of modules, are passed over.
  for (const std::string_view line : vosk::SplitLines(file)) {
    if (line.starts_with('[')) {
      section = line.substr(1, line.size() - 2);
    } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
      // An unknown section ends the test here, since the lookup in the next statement would throw
      // for it.
      ASSERT_TRUE(kAccelPppKeys.contains(section)) << section;
      EXPECT_TRUE(kAccelPppKeys.at(section).contains(std::string(line.substr(0, equals))))
          << section << ": " << line;
    }
  }
  // The last section was reached, so the loop did not pass merely because the file was empty or
  // cut short.
  EXPECT_EQ(section, "cli");
}

TEST(PPTPServer, LoadsWhateverItSaved) {
  // The secret comes from the settings file at the time of the save, not from the JSON.
  FileUtils::FileSetSection(kSettingsFile, "pptp", "radius_secret", "another");
  ExpectRoundTrip<PPTPServer>(
      R"({"auth_type": 0, "mppe_type": 0, "custom_dns": true, "dns": "9.9.9.9"})");
  EXPECT_THAT(ReadText(kPptpFile), HasSubstr("127.0.0.1,another,"));

  // These types write no line at all, and what is missing from the file loads as type 1 for both.
  Save<PPTPServer>(R"({"auth_type": 2, "mppe_type": 3})");
  EXPECT_THAT(ReadText(kPptpFile), Not(testing::ContainsRegex("mppe|auth_")));
  EXPECT_EQ(PPTPServer().auth_type, 1);
  EXPECT_EQ(PPTPServer().mppe_type, 1);
}

TEST(PPTPServer, RunsItsDaemonOnlyWhenEnabledAndInstalled) {
  // The server is not enabled yet, so this restart neither throws nor looks for the daemon.
  PPTPServer().Restart();
  Save<PPTPServer>(R"({"enable": true})");
  EXPECT_FAILS(PPTPServer().Restart(), InternalErrorException, "");
  EXPECT_TRUE(Logged("accel-pppd is not installed"));

  constexpr char kDaemon[] = TUNVEX_TARGET "/bin/accel-pppd";
  constexpr char kPidFile[] = TUNVEX_RUN "/accel-pppd.pid";
  ReplaceProgram(kDaemon, "while sleep 1; do :; done >/dev/null 2>&1 & echo $! >$5");
  PPTPServer().Restart();
  PPTPServer().Start();
  // The start found the daemon of the restart running and did not launch a second one.
  EXPECT_EQ(CallsOf(kDaemon), Lines{"-d -c " + std::string(kPptpFile) + " -p " + kPidFile});
  PPTPServer().Stop();
  // The states S and R leave out a zombie, which has ended but still has its name in the process
  // table.
  EXPECT_FALSE(Succeeds("pgrep -x -r S,R accel-pppd"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
