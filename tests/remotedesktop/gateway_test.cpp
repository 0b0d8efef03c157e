#include "support/gateway.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "include/paths.h"
#include "platform/base/text.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/traffic_control.h"
#include "utils/json.h"

// The browsers and guacd of these tests are in scenarios.py.
namespace VOSK::Tunvex {
namespace {

using namespace test;

std::string ScenarioCommand(const std::string& scenario) {
  return "exec /usr/bin/python3 -B \"$TUNVEX_ROOT/tests/remotedesktop/scenarios.py\" " + scenario;
}

int Play(const std::string& scenario) { return Process(ScenarioCommand(scenario)).Wait(); }

Lines OpenRows() {
  return Query("SELECT signature FROM connectivity WHERE time_stop = " +
               std::to_string(kStillOnline));
}

bool EverySessionIsLoggedAsEnded() {
  return Query("SELECT total(iif(message LIKE 'Connected%', 1, -1)) FROM user_log") == Lines{"0.0"};
}

// Where the saved connections' hosts are: guacd gets these addresses in their place.
constexpr char kSavedHosts[] = "192.0.2.10 desk.lan\n192.0.2.22 shell.lan\n192.0.2.59 screen.lan\n";

void PrepareUsers() {
  WriteText("/etc/hosts", std::string("127.0.0.1 localhost\n") + kSavedHosts);
  Json::Value saved = ParseJson(R"({
      "desk": {"protocol": "RDP", "hostname": "Desk.LAN", "port": 3389, "client": "Büro",
               "username": "Zoé", "password": "Sécret", "save_auth": true,
               "load-balancing-info": "tsv://MS Terminal Services Plugin.1.Desks"},
      "shell": {"protocol": "SSH", "hostname": "shell.lan", "port": 22, "password": "Pässwort"},
      "screen": {"protocol": "VNC", "hostname": "Screen.lan", "port": 5901, "password": "Pw"},
      "blocked": {"protocol": "RDP", "hostname": "VAULT.lan", "port": 3389},
      "blocked-number": {"protocol": "RDP", "hostname": "167772165", "port": 3389},
      "blocked-address": {"protocol": "RDP", "hostname": "alias.lan", "port": 3389},
      "bad-port": {"protocol": "RDP", "hostname": "desk.lan", "port": "high"},
      "own-lan": {"protocol": "RDP", "hostname": "192.168.1.1", "port": 3389},
      "own-tunnel": {"protocol": "VNC", "hostname": "10.77.0.1", "port": 5900},
      "own-name": {"protocol": "SSH", "hostname": "router.lan", "port": 22},
      "rebind": {"protocol": "SSH", "hostname": "Rebind.test", "port": 22},
      "flip": {"protocol": "SSH", "hostname": "flip.test", "port": 22},
      "via-gateway": {"protocol": "RDP", "hostname": "192.0.2.50", "port": 3389,
                      "gateway-hostname": "gw.test", "gateway-port": 4444},
      "blocked-gateway": {"protocol": "RDP", "hostname": "192.0.2.50", "port": 3389,
                          "gateway-hostname": "127.0.0.1", "gateway-port": 4444},
      "blocked-wake": {"protocol": "VNC", "hostname": "192.0.2.50", "wol-send-packet": true,
                       "wol-broadcast-addr": "127.1"},
      "blocked-repeater": {"protocol": "VNC", "hostname": "192.0.2.50", "dest-host": "localhost",
                           "dest-port": 22},
      "long name": {"protocol": "RDP"}})")
                          .value();
  saved["long name"]["client"] = std::string(2000, 'x');
  for (const std::string user : {"alice", "bob"}) {
    Grant(user, TUNVEX_VPN_RDP);
    SaveConnections(user, saved);
    LogIn(user, user + "-1");
    LogIn(user, user + "-2");
  }
  SetGatewaySetting("enable", "yes");
  SetGatewaySetting("allow_save_auth", "yes");
}

// The gateway in this process, for the sake of its clock.
struct InProcessGateway {
  InProcessGateway() {
    server.ConfigWebsocketServer();
    server.CreateThreadPool();
    service = std::thread(&RemoteDesktop::RunWebsocketServer, &server);
  }
  ~InProcessGateway() {
    server.DelThreadPool();
    server.StopWebsocketServer();
    service.join();
  }

  RemoteDesktop& server = RemoteDesktop::GetRemoteDesktop();
  std::thread service;
};

class ThreadedGateway : public testing::Test {
 protected:
  void SetUp() override {
    PrepareUsers();
    ReplaceMarkTool();
  }

  // A sanitizer's report is an exit status other than 0.
  void TearDown() override {
    if (!gateway) return;
    EXPECT_EQ(gateway->Stop(SIGTERM), 0);
    if (HasFailure()) puts(ReadText("/var/log/messages").c_str());
  }

  // What the gateway holds open, among it an event descriptor for each task.
  std::string Descriptors() const {
    return Shell(
        vosk::Format("ls -l /proc/%d/fd 2>/dev/null | sed -n 's/.* -> //p' | "
                     "sed 's/^socket:.*/socket/' | sort",
                     gateway->Pid()));
  }

  // Once the scenario's peers have gone, nothing of their sessions may be left.
  void ExpectCleanRun(const std::string& scenario, bool held = false) {
    gateway.emplace(held);
    // Its socket to the log comes with the first line.
    RemoteDesktopHandler::SendKickConnection("nobody", "nobody");
    ASSERT_TRUE(Eventually([] { return Logged("Target is not in connection list."); }));
    ASSERT_TRUE(Eventually([] { return !Succeeds("ss -Hx | grep remotedesktopd.sock"); }));
    const std::string idle = Descriptors();
    WriteText("/run/gateway.pid", std::to_string(gateway->Pid()));
    ASSERT_EQ(Play(scenario), 0);
    EXPECT_TRUE(Eventually([&] { return Descriptors() == idle; })) << idle << "\n" << Descriptors();
    EXPECT_TRUE(EverySessionIsLoggedAsEnded());
    EXPECT_EQ(OpenRows(), Lines{});
    EXPECT_EQ(Shell("ls /run/marks"), "");
  }

  // In this process, for the sake of its clock, which passes each wait in a pause of 3 s: the
  // scenario ends, and the gateway logs `line`.
  void ExpectEndedByTheClock(const std::string& scenario, const std::string& line) {
    FakeClock clock;
    clock.real_pause = std::chrono::seconds(3);
    std::optional<InProcessGateway> here(std::in_place);

    EXPECT_EQ(Play(scenario), 0);
    EXPECT_TRUE(Logged(line));
    here.reset();
    EXPECT_EQ(OpenRows(), Lines{});
  }

  std::optional<Gateway> gateway;
};

TEST_F(ThreadedGateway, RelaysASessionAndRecordsIt) {
  ExpectCleanRun("relay");
  EXPECT_EQ(Query("SELECT username, pid, signature, ip_from, status FROM connectivity"),
            Lines{"alice|8|alice-1[Desk.LAN]:3389|127.0.0.1|0"});
  EXPECT_EQ(Query("SELECT pid, level, message FROM user_log"),
            (Lines{"8|0|Connected from [127.0.0.1] to [[Desk.LAN]:3389]",
                   "8|0|Disconnected from [127.0.0.1] to [[Desk.LAN]:3389]"}));
  EXPECT_EQ(CallsOf(kPackageTool), (Lines{"-t -m alice alice-1[Desk.LAN]:3389 tunvex-rdp",
                                          "-t -d alice alice-1[Desk.LAN]:3389 tunvex-rdp"}));
  EXPECT_FALSE(Logged("Sécret"));
}

TEST_F(ThreadedGateway, TheLoginExchangeComesBeforeAnyInput) {
  ExpectCleanRun("exchange");
  EXPECT_EQ(Query("SELECT * FROM connectivity"), Lines{});
}

TEST_F(ThreadedGateway, EachRefusalArrivesWithItsText) {
  LogIn("admin", "admin-1");
  LogIn("alice", "alice-elsewhere", "192.0.2.7");
  SetGatewaySetting("max_connections", "1");
  SetGatewaySetting("deny_duplicate_login", "yes");
  SetGatewaySetting("allow_save_auth", "no");
  Block({TUNVEX_UG_GROUP, "staff"}, "vault.LAN");
  Block({TUNVEX_UG_USER, "alice"}, "10.0.0.5");
  Block({TUNVEX_UG_USER, "alice"}, "127.0.0.1");
  WriteText("/etc/hosts", std::string("127.0.0.1 localhost\n10.0.0.5 alias.lan\n") +
                              "192.168.1.1 router.lan\n" + kSavedHosts);
  // The device's LAN address, and a tunnel's.
  Shell(
      "ip link add br0 up type bridge && ip address add 192.168.1.1/24 dev br0 && "
      "ip tuntap add tun0 mode tun && ip address add 10.77.0.1 peer 10.77.0.2 dev tun0");

  ExpectCleanRun("refusals");
  for (const char* line :
       {"no cookie exist", "pool failed: Get connection id failed.",
        "pool failed: This user has no privilege to access this address", "Unexcpeted exception",
        "Add connection failed: Permission deny",
        "Process data finish: This user has no privilege to access this address"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(ThreadedGateway, GivesUpAPeerWithDataInFlightAsTheKeepAliveDoes) {
  ExpectCleanRun("user_timeouts");
}

TEST_F(ThreadedGateway, ABrowserSizesGuacdOnlyAsFarAsAScreenNeeds) {
  ExpectCleanRun("bounded");
  for (const char* line :
       {"Process data finish: The browser's size sets width beyond what a screen",
        "Process data finish: The browser's size sets height beyond what a",
        "Process data finish: The browser's size sets dpi beyond what a screen",
        "Process data finish: The browser's size sets pixels beyond what a",
        "Process data finish: The browser's argv sets font-size beyond what"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(ThreadedGateway, AGuacdThatNeverListsItsParametersGivesThePlaceUp) {
  ExpectEndedByTheClock("silent_guacd",
                        "Process data finish: guacd has not listed its parameters within 15 s.");
}

TEST_F(ThreadedGateway, FollowsNoMoreStreamsThanGuacdKeeps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps what is freed for a while: the gateway's resident memory then
  // tells nothing of what it holds.
  ExpectCleanRun("streams unmeasured");
#else
  ExpectCleanRun("streams");
#endif
  EXPECT_TRUE(Logged("Process data finish: The browser's argv names a stream beyond guacd's 512."));
}

TEST_F(ThreadedGateway, AGuacdThatAcceptsNothingHoldsTheTabNoLongerThanOneThatIsSilent) {
  ExpectEndedByTheClock("unaccepting", "Process data finish: Connect to daemon failed.");
}

TEST_F(ThreadedGateway, TheOpenTabsDisplaysShareOneBudget) { ExpectCleanRun("budget"); }

TEST_F(ThreadedGateway, EndsAHandshakeThatNeverListsTheParameters) {
  ExpectCleanRun("no_args");
  EXPECT_TRUE(Logged("Process data finish: Malformed instruction from guacd."));
}

TEST_F(ThreadedGateway, RefusesPagesOfOtherSites) {
  ExpectCleanRun("origins");
  EXPECT_TRUE(Logged("Add connection failed: Origin is another site"));
}

TEST_F(ThreadedGateway, TwentySessionsStallAndEndOneByOne) { ExpectCleanRun("twenty"); }

TEST_F(ThreadedGateway, GuacdsLastOutputReachesASlowBrowser) { ExpectCleanRun("last_words"); }

TEST_F(ThreadedGateway, NoticesAClosedTabBehindAGuacdThatTakesNothing) {
  ExpectCleanRun("deaf_guacd");
}

TEST_F(ThreadedGateway, AnswersGuacdsParametersByName) { ExpectCleanRun("by_name"); }

TEST_F(ThreadedGateway, SshConnectsToTheAdmittedTargetWithTheSavedPassword) {
  ExpectCleanRun("ssh");
  for (const char* secret : {"Pässwort", "{saved-password}", "authorized_keys", "2222"}) {
    EXPECT_FALSE(Logged(secret)) << secret;
  }
}

// The name server is the scenario's.
TEST_F(ThreadedGateway, GuacdGetsEachHostAsTheAddressThatWasChecked) {
  Block({TUNVEX_UG_USER, "alice"}, "127.0.0.1");
  WriteText("/etc/nsswitch.conf", "hosts: files dns\n");
  WriteText("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  ExpectCleanRun("rebinding");
  EXPECT_TRUE(Logged("Process data finish: This user has no privilege to access this address"));
}

// With guacd itself, when GUACD names one that is built with SSH support.
TEST_F(ThreadedGateway, ARealGuacdReachesOnlyTheAddressesThatWereChecked) {
  const char* const guacd = std::getenv("GUACD");
  if (guacd == nullptr) GTEST_SKIP() << "GUACD names no guacd";
  Block({TUNVEX_UG_USER, "alice"}, "127.0.0.1");
  WriteText("/etc/nsswitch.conf", "hosts: files dns\n");
  WriteText("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  SetGatewaySetting("guacd_port", "4823");
  // guacd loads each protocol's library from beside its own.
  const Process daemon(vosk::Format(
      "LD_LIBRARY_PATH=\"$(dirname %s)/../lib\" exec %s -f -b 127.0.0.1 -l 4823 -L debug "
      "2>>/var/log/messages",
      guacd, guacd));
  // The device's own sshd, where this machine has one.
  std::optional<Process> sshd;
  if (Succeeds("test -x /usr/sbin/sshd && ls /etc/ssh/ssh_host_*_key")) {
    Shell("mkdir -p /run/sshd");
    sshd.emplace(
        "exec /usr/sbin/sshd -D -e -o ListenAddress=127.0.0.1 -o LogLevel=VERBOSE 2>/run/sshd.log");
    ASSERT_TRUE(Eventually([] { return Succeeds("ss -Hltn 'sport = 22' | grep -q ."); }));
  }
  ExpectCleanRun(sshd ? "real_guacd /run/sshd.log" : "real_guacd");
  if (sshd) {
    EXPECT_THAT(ReadText("/run/sshd.log"), testing::HasSubstr("Server listening"));
  }
}

TEST_F(ThreadedGateway, ChecksAndRebuildsTheMarks) { ExpectCleanRun("marks"); }

TEST_F(ThreadedGateway, SlowBookkeepingStallsNobody) { ExpectCleanRun("slow_bookkeeping"); }

TEST_F(ThreadedGateway, SessionsDroppedAtEveryStageLeaveNothing) { ExpectCleanRun("churn"); }

TEST_F(ThreadedGateway, EndsASessionWithoutGuacd) {
  ExpectCleanRun("no_guacd");
  EXPECT_TRUE(Logged("Process data finish: Connect to daemon failed."));
}

TEST_F(ThreadedGateway, ARowThatStaysOpenFreesItsMarksAndIsClosedAtTheNextStart) {
  gateway.emplace();
  ASSERT_EQ(Play("unclosable_row"), 0);
  gateway->Stop(SIGKILL);
  gateway.emplace();
  EXPECT_EQ(OpenRows(), Lines{});
}

TEST_F(ThreadedGateway, TerminationClosesEverySession) {
  gateway.emplace();
  Process peers(ScenarioCommand("until_shutdown"));
  ASSERT_TRUE(Eventually([] { return Exists("/run/ready"); }));

  EXPECT_EQ(Process("exec voskremotedesktopd").Wait(), 1) << "the port is taken";
  EXPECT_EQ(ModeOf(kRemoteDesktopSocket), 0600U);
  EXPECT_THAT(OpenRows(), testing::SizeIs(1));

  EXPECT_EQ(gateway->Stop(SIGTERM), 0);
  EXPECT_EQ(peers.Wait(), 0);
  EXPECT_EQ(OpenRows(), Lines{});
  EXPECT_EQ(Shell("ls /run/marks"), "");
  EXPECT_TRUE(EverySessionIsLoggedAsEnded());
}

// In this process, for the sake of its clock. Each wait that nothing ends passes its whole
// deadline, guacd's 15 s to list its parameters among them, so the pause gives a loaded machine's
// scripted guacd time to answer, and a keep-alive falls due at each.
TEST_F(ThreadedGateway, AKeepAliveNeverLandsInsideAnInstruction) {
  FakeClock clock;
  clock.real_pause = std::chrono::seconds(2);
  std::optional<InProcessGateway> here(std::in_place);

  EXPECT_EQ(Play("keep_alive"), 0);
  here.reset();
  EXPECT_EQ(OpenRows(), Lines{});
}

TEST_F(ThreadedGateway, ALogoutOrKickDuringTheAdmissionEndsTheTab) {
  ExpectCleanRun("ended_while_admitted", true);
}

// In this process, for the sake of its clock: the scenario names the steps, and this moves the
// clock and runs the timer's pass.
TEST_F(ThreadedGateway, SilentTabsGiveTheirPlacesUp) {
  FakeClock clock;
  InProcessGateway here;
  Process peers(ScenarioCommand("silent"));

  using std::chrono::minutes, std::chrono::seconds;
  const std::pair<std::string, Clock::Duration> steps[] = {
      {"29s", seconds(29)}, {"30s", seconds(1)}, {"minute", minutes(1)}, {"5min", minutes(4)}};
  for (const auto& [step, wait] : steps) {
    ASSERT_TRUE(Eventually([&] { return Exists("/run/" + step); })) << step;
    clock.Advance(wait);
    here.server.CloseSilentSessions();
    WriteText("/run/" + step + ".done", "");
  }
  EXPECT_EQ(peers.Wait(), 0);
  EXPECT_TRUE(Logged("Close a websocket that has sent nothing for 30 s"));
  EXPECT_TRUE(Logged("Close a websocket that has not logged in for 5 minutes"));
}

TEST(InstalledGateway, ShapesASessionByItsUsersLimit) {
  BootNetwork();
  PrepareUsers();
  Limit({TUNVEX_UG_USER, "alice"}, 500);
  const Daemon daemon(kTcSocket);
  Gateway gateway;

  EXPECT_EQ(Play("shaped 500"), 0);
  EXPECT_EQ(gateway.Stop(SIGTERM), 0);
  EXPECT_THAT(UserClasses("lo"), testing::IsEmpty());
}

}  // namespace
}  // namespace VOSK::Tunvex
