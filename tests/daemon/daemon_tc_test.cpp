#include "daemon/daemon_tc.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "remotedesktop/remotedesktop.h"
#include "support/matchers.h"
#include "support/traffic_control.h"
#include "tc/tc.h"
#include "tc/tc_client.h"
#include "utils/program.h"
#include "utils/socket_client.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

// The firewall's drops for a client's blocks.
int BlockedFor(const std::string& client) {
  int drops = 0;
  for (const std::string& rule : FirewallRules()) {
    drops += vosk::Contains(rule, "INPUT -s " + client + "/32") ? 1 : 0;
  }
  return drops;
}

class TcDaemon : public testing::Test {
 protected:
  explicit TcDaemon(const std::string& program = "tunvexd") {
    BootNetwork();
    AddPlainClients();
    daemon.emplace(kTcSocket, program);
    AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
    AskTcServer(MakeTcRequest(TC_ADD_USER, "alice", "10.8.0.2", kOpenVpn, "tun0"), "add");
  }

  static int Rebuilds(const char* command = "TC_REBUILD_TC_RULE") {
    Logged("");
    return std::stoi(Shell(vosk::Format("grep -c '%s Done' /var/log/messages || true", command)));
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

// Each name's new addresses ask for the blocks again, and a rebuild that asked every name again
// would have them change again.
TEST_F(TcDaemon, NamesThatChangeAtEachQuestionRebuildTheBlocksOfALoginAtMostTwice) {
  constexpr int kNames = 40;
  const ChangingNameServer name_server;
  for (int name = 0; name < kNames; ++name) {
    Block({TUNVEX_UG_USER, "alice"}, vosk::Format("name%d.example", name));
  }
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.5");
  AskTcServer(MakeTcRequest(TC_ADD_USER, "alice", "10.8.0.5", kOpenVpn, "tun0"), "add");
  std::this_thread::sleep_for(std::chrono::seconds(10));
  printf("%d block rebuilds, %d questions\n", Rebuilds("TC_REBUILD_BLOCK_ADDRESS"),
         name_server.Questions());
  EXPECT_GE(Rebuilds("TC_REBUILD_BLOCK_ADDRESS"), 1);
  EXPECT_LE(Rebuilds("TC_REBUILD_BLOCK_ADDRESS"), 2);
  EXPECT_EQ(name_server.Questions(), kNames);
  EXPECT_EQ(BlockedFor("10.8.0.5"), kNames);
}

// A login takes each name's latest addresses, none for a name never answered, and leaves its
// lookup to go on: a name server that never answers costs it nothing.
TEST_F(TcDaemon, ALoginWaitsForNoNameThatWasNeverAnswered) {
  const SilentNameServer silent;
  Block({TUNVEX_UG_USER, "alice"}, "never.example");
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.5");
  const auto begun = std::chrono::steady_clock::now();
  AskTcServer(MakeTcRequest(TC_ADD_USER, "alice", "10.8.0.5", kOpenVpn, "tun0"), "add");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
  EXPECT_TRUE(Logged("The blocked host [never.example] has no address yet"));
}

// The silent name server's resolver gives up after 30 s; the rebuild after its own 3 s.
TEST_F(TcDaemon, ABlockRebuildWaitsThreeSecondsAtMostForANewName) {
  const SilentNameServer silent;
  Block({TUNVEX_UG_USER, "alice"}, "never.example");
  const auto begun = std::chrono::steady_clock::now();
  AskTcServer(MakeTcRequest(TC_REBUILD_BLOCK_ADDRESS), "block rebuild");
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(3 + 2));
}

// A name that a login took gets its addresses on the lookup's thread, which then asks for the
// blocks: a rebuild that fails must cost the daemon nothing.
TEST_F(TcDaemon, AFailedRebuildForANamesNewAddressesLeavesTheDaemonUp) {
  const ChangingNameServer name_server;
  Shell("rm /sbin/iptables-restore");
  ReplaceProgram("/sbin/iptables-restore", "exit 1");
  Block({TUNVEX_UG_USER, "alice"}, "changing.example");
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.5");
  AskTcServer(MakeTcRequest(TC_ADD_USER, "alice", "10.8.0.5", kOpenVpn, "tun0"), "add");
  EXPECT_TRUE(
      Eventually([] { return Logged("Failed to rebuild the blocks with a name's new addresses"); },
                 std::chrono::seconds(10)));
  EXPECT_TRUE(daemon->Running());
  EXPECT_EQ(
      ExchangePacket(kTcSocket, MakeTcRequest(TC_DEL_USER, "nobody", "10.8.0.99", kOpenVpn)).result,
      0);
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
  ASSERT_TRUE(Eventually([] { return Succeeds("ip netns exec lan ss -Hltn | grep -q :9000"); }));
  const auto start = std::chrono::steady_clock::now();
  Shell("head -c 200000 /dev/zero | socat -u - TCP:192.168.1.10:9000,setsockopt-int=1:12:66833");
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
  EXPECT_EQ(ReadsOfARebuild(),
            (std::map<std::string, int>{{"groups", 1}, {"limits", 1}, {"users", 1}}));
  EXPECT_EQ(FirewallRules().size(), (vosk::kUsersWorthAListing + 2) * 5);
  EXPECT_EQ(Shell("vosktunvextool -t -c"), "TC works well");
}

// A group source that answers searches and lists no groups, as directory clients do by default:
// a user's groups, and the limit given through one, are the same whether a rebuild searches each
// user or lists them all.
TEST_F(TcDaemon, AGroupThatIsFoundOnlyBySearchKeepsItsLimitThroughARebuildOfMany) {
  constexpr size_t kLogins = 30;
  Shell(
      "cp \"$TUNVEX_BUILD/lib/nss-searched.so\" /usr/lib/libnss_searched.so.2;"
      "sed -i 's/^group:.*/group: files searched/' /etc/nsswitch.conf");
  const vosk::Account alice = *vosk::FindUser("alice");
  const std::vector<gid_t> searched = vosk::UserDirectory(2).GroupsOf(alice);
  EXPECT_THAT(searched, testing::Contains(7000));
  EXPECT_EQ(vosk::UserDirectory(kLogins).GroupsOf(alice), searched);

  Limit({TUNVEX_UG_GROUP, "searched"}, 125);
  for (size_t user = 0; user < kLogins; ++user) {
    Shell(vosk::Format("echo user%zu:x:%zu:100::/:/bin/false >>/etc/passwd", user, 20000 + user));
    AddConnection(vosk::Format("user%zu", user), TUNVEX_VPN_OPENVPN,
                  vosk::Format("10.8.0.%zu", 10 + user));
  }
  AskTcServer(MakeTcRequest(TC_REBUILD_TC_RULE), "rebuild");
  int limited = 0;
  for (const auto& [mark, kernel_class] : UserClasses("tun0")) {
    limited += kernel_class.ceiling == "1Mbit" ? 1 : 0;
  }
  EXPECT_EQ(limited, 1);
}

// A service that the traffic-control server calls, or a program that it starts, made to fail, to
// stall, or to hang. A stall ends after kStall, or never for the name server; a hang outlasts any
// program's limit.
enum class Fault { kFails, kStalls, kHangs };

// Below every program's limit, with room for a busy machine to start the program.
constexpr auto kStall = std::chrono::seconds(3);
constexpr auto kHang = std::chrono::seconds(130);
// The longest limit of the programs that a request of the server starts.
constexpr auto kProgramLimit = std::max({kFirewallLimit, kTrafficControlLimit, kListingLimit});
// What a busy machine adds to a request beyond the time that its programs are given.
constexpr double kMargin = 2.5;
// A request that takes names' latest addresses asks the name server nothing: well below the 3 s
// that a block rebuild waits for a name that has never had an address.
constexpr double kNoNameServer = 2;
constexpr char kSession[] = "sid[host]:22";
constexpr const char* kBlockedNames[] = {"one.example", "two.example", "three.example"};
// Where the daemon's preloaded recorder writes each program that it starts.
constexpr char kStarted[] = "/run/programs";

const char* FaultName(Fault fault) {
  return fault == Fault::kFails ? "fails" : fault == Fault::kStalls ? "stalls" : "hangs";
}

struct Peer {
  std::string name;
  // Gives what must live as long as the fault.
  std::function<std::unique_ptr<Process>(Fault)> damage;
  std::function<void()> repair;
};

// A program, kept aside under its own name, or missing, while a script takes its place. Only its
// first call stalls; every call hangs.
Peer ProgramPeer(const std::string& path) {
  const std::string aside = "/run/aside" + path;
  const std::string script =
      vosk::Format("[ -e /run/stalled ] || { : >/run/stalled; sleep %ld; }; exec %s \"$@\"",
                   kStall.count(), aside.c_str());
  return {
      path,
      [=](Fault fault) {
        Shell("rm -f /run/stalled; mkdir -p $(dirname " + aside + "); if [ -e " + path +
              " ]; then mv " + path + " " + aside + "; fi");
        ReplaceProgram(path, fault == Fault::kFails ? "exit 1"
                             : fault == Fault::kStalls
                                 ? script
                                 : vosk::Format("exec sleep %ld", kHang.count()));
        return nullptr;
      },
      [=] {
        Shell("rm " + path + "; if [ -e " + aside + " ]; then mv " + aside + " " + path + "; fi");
      }};
}

const Peer kServices[] = {
    {"database",
     [](Fault fault) -> std::unique_ptr<Process> {
       const std::string db = kDatabaseFile;
       if (fault == Fault::kFails) {
         Shell("for f in " + db + "*; do mv $f $f.away; done; echo damaged >" + db);
         return nullptr;
       }
       // Nobody else can read while it holds the file in exclusive mode. It waits for the lock as
       // long as the package would, since the daemon may be reading.
       auto holder = std::make_unique<Process>(vosk::Format(
           "(echo 'PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM account WHERE 0;'; "
           "echo '.system touch /run/held'; sleep %ld) | sqlite3 -cmd '.timeout 15000' %s",
           kStall.count(), db.c_str()));
       if (!Eventually([] { return Exists("/run/held"); })) throw std::runtime_error("no lock");
       Shell("rm /run/held");
       return holder;
     },
     [] {
       const std::string db = kDatabaseFile;
       Shell("if [ -e " + db + ".away ]; then rm " + db + "; for f in " + db +
             "*.away; do mv $f ${f%.away}; done; fi");
     }},
    {"name server",
     [](Fault fault) -> std::unique_ptr<Process> {
       Shell("sed -i '/\\.example$/d' /etc/hosts");
       if (fault == Fault::kFails) return nullptr;
       auto server =
           std::make_unique<Process>("exec socat -u UDP-RECV:53,bind=127.0.0.1 /dev/null");
       if (!Eventually([] { return Succeeds("ss -Hlun | grep -q 127.0.0.1:53"); }))
         throw std::runtime_error("no name server");
       return server;
     },
     [] {
       for (int i = 0; i < 3; ++i)
         Shell(vosk::Format("echo '192.0.2.%d %s' >>/etc/hosts", 21 + i, kBlockedNames[i]));
     }},
};

// The requests of the server whose faults the tables below meet.
constexpr const char* kRequests[] = {"login",         "logout",   "rebuild",
                                     "block rebuild", "sampling", "marks"};

struct FaultRow {
  const char* request;
  const char* peer;
  Fault fault;
  int result;
  // Whether the checker finds the rules whole before its next pass.
  bool whole = true;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) {
  return out << row.request << " while the " << row.peer << " " << FaultName(row.fault);
}

// Alice (1 Mbit/s, blocked from 192.0.2.9 and three names) and bob are online at 10.8.0.2 and .3,
// and bob has a remote-desktop session. A request meets a fault; meanwhile another, which needs
// nothing of that peer, is asked for. Once the peer is mended, every online client's marks lead to
// its own classes, the names keep their addresses, and the checker finds nothing out of order.
class FaultsOfTheTcServer : public testing::Test {
 protected:
  FaultsOfTheTcServer() {
    BootNetwork();
    AddPlainClients();
    daemon.emplace(kTcSocket, WithPreloaded("record-programs.so", "tunvexd"));
    Shell(
        "sed -i 's/^hosts:.*/hosts: files dns/' /etc/nsswitch.conf;"
        "printf 'nameserver 127.0.0.1\\noptions timeout:1 attempts:1\\n' >/etc/resolv.conf");
    kServices[1].repair();
    Limit({TUNVEX_UG_USER, "alice"}, 125);
    Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
    for (const char* name : kBlockedNames) Block({TUNVEX_UG_USER, "alice"}, name);
    // A rebuild gives alice bob's marks, and bob new ones.
    LogIn("bob", "10.8.0.3");
    LogIn("alice", "10.8.0.2");
    LogOut("10.8.0.3");
    LogIn("bob", "10.8.0.3");
    AskTcServer(MakeTcRequest(TC_GET_USER_MARK, "bob", kSession, "tunvex-rdp"), "marks");
    // The names had no addresses at the login: the daemon blocks them once their lookups answer.
    EXPECT_TRUE(Eventually([] { return BlockedFor("10.8.0.2") == 4; }));
  }

  static int Answer(PacketCommand command, const std::string& user = "",
                    const std::string& address = "", const std::string& service = "") {
    return ExchangePacket(kTcSocket, MakeTcRequest(command, user, address, service, "tun0")).result;
  }

  void LogIn(const std::string& user, const std::string& address) {
    if (!online.contains(address))
      online[address] = AddConnection(user, TUNVEX_VPN_OPENVPN, address);
    ASSERT_EQ(Answer(TC_ADD_USER, user, address, kOpenVpn), 0) << user;
  }

  // As the VPN server's disconnect does.
  void LogOut(const std::string& address) {
    if (const auto record = online.extract(address)) CntDbHelper::UpdateCnt(record.mapped());
    Answer(TC_DEL_USER, "whoever", address, kOpenVpn);
  }

  // The connection records as the VPN server keeps them, before the request.
  void Prepare(const std::string& request) {
    if (request == "login") {
      online["10.8.0.4"] = AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.4");
    } else if (request == "logout") {
      CntDbHelper::UpdateCnt(online.extract("10.8.0.3").mapped());
    } else if (request == "sampling") {
      // Counters read within the same second as the last are not stored again.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    } else if (request == "marks") {
      Shell("vosktunvextool -t -d alice 'new[host]:22' tunvex-rdp || true");
    }
  }

  // The request, and the time it took.
  static std::pair<int, double> Ask(const std::string& request) {
    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    if (request == "login") {
      result = Answer(TC_ADD_USER, "alice", "10.8.0.4", kOpenVpn);
    } else if (request == "logout") {
      result = Answer(TC_DEL_USER, "bob", "10.8.0.3", kOpenVpn);
    } else if (request == "marks") {
      result = Answer(TC_GET_USER_MARK, "alice", "new[host]:22", "tunvex-rdp");
    } else {
      result = Answer(request == "rebuild"         ? TC_REBUILD_TC_RULE
                      : request == "block rebuild" ? TC_REBUILD_BLOCK_ADDRESS
                                                   : TC_SAMPLING);
    }
    return {result,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }

  // One that needs nothing of the peer: bob's login has no blocks, and his session has its marks.
  static double AskMeanwhile(const std::string& peer) {
    const auto start = std::chrono::steady_clock::now();
    if (peer == "name server") {
      EXPECT_EQ(Answer(TC_ADD_USER, "bob", "10.8.0.3", kOpenVpn), 0);
    } else if (peer == "database") {
      EXPECT_EQ(Answer(TC_DEL_USER, "nobody", "10.8.0.99", kOpenVpn), 0);
    } else {
      Answer(TC_GET_USER_MARK, "bob", kSession, "tunvex-rdp");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  struct Outcome {
    int result;
    double took;
    double meanwhile;
  };

  // The request meets the peer's fault while bob's is asked, and the peer is mended.
  Outcome Meet(const std::string& request, const Peer& peer, Fault fault) {
    Prepare(request);
    std::unique_ptr<Process> holder = peer.damage(fault);
    std::pair<int, double> asked;
    std::thread asking([&] { asked = Ask(request); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double meanwhile = AskMeanwhile(peer.name);
    asking.join();
    holder.reset();
    peer.repair();
    printf("| %s | %s | %s | %d | %.2f s | %.2f s |\n", request.c_str(), peer.name.c_str(),
           FaultName(fault), asked.first, asked.second, meanwhile);
    return {asked.first, asked.second, meanwhile};
  }

  // The records as they were before the request.
  void Restore(const std::string& request, int result) {
    if (request == "login") LogOut("10.8.0.4");
    if (request == "logout") LogIn("bob", "10.8.0.3");
    if (request == "marks" && result == 0) {
      Shell("vosktunvextool -t -d alice 'new[host]:22' tunvex-rdp");
    }
  }

  void ExpectWhole() {
    EXPECT_EQ(Shell("vosktunvextool -t -c || true"), "TC works well");
    std::map<std::pair<std::string, VPNTranType>, int> led;
    for (const FirewallRule& rule : TCMachineController().ListTCIptableRule()) {
      if (rule.mark == 0) continue;
      const bool upload = !rule.source.empty();
      led[{upload ? rule.source : rule.destination, upload ? VPN_TRAN_UPLOAD : VPN_TRAN_DOWNLOAD}] =
          rule.mark;
    }
    std::map<int, MarkOwner> owners;
    for (const auto& [mark, owner] : TC::SavedUserMarks()) owners[mark] = owner;
    for (const auto& [address, record] : online) {
      const std::string ceiling = record.username == "alice" ? "1Mbit" : "10Gbit";
      for (const VPNTranType direction : {VPN_TRAN_UPLOAD, VPN_TRAN_DOWNLOAD}) {
        const int mark = led[{address, direction}];
        const MarkOwner& owner = owners[mark];
        EXPECT_EQ(owner.address, address) << mark;
        EXPECT_EQ(owner.uid, vosk::FindUser(record.username)->id) << address;
        EXPECT_EQ(owner.direction, direction) << address;
        const std::string interface = direction == VPN_TRAN_UPLOAD ? "eth0" : "tun0";
        EXPECT_EQ(UserClasses(interface)[mark].ceiling, ceiling) << address << " " << interface;
      }
    }
    EXPECT_EQ(BlockedFor("10.8.0.2"), 4);
  }

  std::optional<Daemon> daemon;
  std::map<std::string, CntDbHelper::Conf> online;
};

class TcFaults : public FaultsOfTheTcServer, public testing::WithParamInterface<FaultRow> {};

TEST_P(TcFaults, AnswerWithoutHoldingUpOthersAndLeaveTheRulesWhole) {
  const FaultRow& row = GetParam();
  const Peer& peer = *std::find_if(std::begin(kServices), std::end(kServices),
                                   [&](const Peer& each) { return each.name == row.peer; });
  const Outcome outcome = Meet(row.request, peer, row.fault);
  EXPECT_EQ(outcome.result, row.result);

  // A failure answers before a stall would have ended, whatever the machine's load; a stall, not
  // long after it.
  const double bound = row.fault == Fault::kFails ? kStall.count() : kStall.count() + kMargin;
  if (row.peer == std::string("name server")) {
    EXPECT_LT(outcome.meanwhile, kNoNameServer);
    EXPECT_LT(outcome.took, kNoNameServer);
    // A login and a rebuild take addresses less than a minute old as they are, and ask the name
    // server nothing.
    EXPECT_FALSE(Logged("Can not resolve the blocked host"));
  } else {
    EXPECT_LT(outcome.took, bound);
  }
  if (row.request == std::string("login") && outcome.result != 0) LogOut("10.8.0.4");
  if (!row.whole) {
    EXPECT_NE(Shell("vosktunvextool -t -c || true"), "TC works well");
    CheckTrafficControl();
  }
  ExpectWhole();
  if (row.request == std::string("login") && outcome.result == 0) LogOut("10.8.0.4");
  if (row.request == std::string("logout")) LogIn("bob", "10.8.0.3");
  ExpectWhole();
}

// Each request, with the services that it calls. Only a name server's failure is answered with
// success, the names keeping their addresses.
std::vector<FaultRow> FaultRows() {
  const std::pair<const char*, std::vector<const char*>> calls[] = {
      {"login", {"database", "name server"}},
      {"rebuild", {"database"}},
      {"block rebuild", {"database", "name server"}},
      {"sampling", {"database"}}};
  std::vector<FaultRow> rows;
  for (const auto& [request, peers] : calls) {
    for (const char* peer : peers) {
      const bool names = peer == std::string("name server");
      rows.push_back({request, peer, Fault::kFails, names ? 0 : -1});
      rows.push_back({request, peer, Fault::kStalls, 0});
    }
  }
  return rows;
}

std::string RowName(const std::string& text) {
  std::string name = text;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c) && c != '_'; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(, TcFaults, testing::ValuesIn(FaultRows()),
                         [](const testing::TestParamInfo<FaultRow>& row) {
                           return RowName(vosk::Format("%s_%s_%s", row.param.request,
                                                       row.param.peer, FaultName(row.param.fault)));
                         });

// The programs' rows: each program that the daemon starts during the request, as the recorder saw
// it, fails, stalls or hangs in turn. The request answers within the program's limit, bob's in the
// meantime too, and once the program is back the checker leaves every rule whole.
class TcProgramFaults : public FaultsOfTheTcServer,
                        public testing::WithParamInterface<std::tuple<const char*, Fault>> {
 protected:
  // Those that the request starts, each once.
  std::set<std::string> ProgramsOf(const std::string& request) {
    Shell(std::string("rm -f ") + kStarted);
    Prepare(request);
    const int result = Ask(request).first;
    EXPECT_EQ(result, 0) << request;
    Restore(request, result);
    const std::string started = vosk::ReadFile(kStarted).value_or("");
    std::set<std::string> programs;
    for (const std::string_view line : vosk::SplitLines(started)) programs.emplace(line);
    return programs;
  }
};

TEST_P(TcProgramFaults, AnswerWithinTheProgramsLimitAndLeaveTheRulesWhole) {
  const auto [request, fault] = GetParam();
  const std::set<std::string> programs = ProgramsOf(request);
  EXPECT_FALSE(programs.empty());
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const Outcome outcome = Meet(request, ProgramPeer(program), fault);
    // The server takes one request at a time, and the one before, the daemon's own sampling among
    // them, may meet the same hang for one limit.
    const double bound = fault == Fault::kFails    ? kStall.count()
                         : fault == Fault::kStalls ? kStall.count() + kMargin
                                                   : 2 * kProgramLimit.count() + kMargin;
    EXPECT_LT(outcome.took, bound);
    EXPECT_LT(outcome.meanwhile, bound);
    if (fault == Fault::kStalls) {
      EXPECT_EQ(outcome.result, 0);
    } else {
      EXPECT_THAT(outcome.result, testing::AnyOf(0, -1));
    }
    // A request that succeeds leaves the rules whole; one that fails, for the checker to mend.
    if (outcome.result == 0) ExpectWhole();
    Restore(request, outcome.result);
    CheckTrafficControl();
    ExpectWhole();
  }
}

INSTANTIATE_TEST_SUITE_P(, TcProgramFaults,
                         testing::Combine(testing::ValuesIn(kRequests),
                                          testing::Values(Fault::kFails, Fault::kStalls,
                                                          Fault::kHangs)),
                         [](const testing::TestParamInfo<std::tuple<const char*, Fault>>& row) {
                           return RowName(vosk::Format("%s_%s", std::get<0>(row.param),
                                                       FaultName(std::get<1>(row.param))));
                         });

// The boot waits for the daemon's sockets before it starts the services, and the database may be
// held for longer than its busy time-out of 15 s meanwhile.
TEST(TcDaemonStart, ListensBeforeItReadsTheDatabaseAndAnswersWithinTheDatabasesBound) {
  using std::chrono::steady_clock;
  BootNetwork();
  const Process holder(
      std::string("(echo 'BEGIN EXCLUSIVE;'; sleep 25) | sqlite3 -cmd '.timeout 5000' ") +
      kDatabaseFile);
  Shell("sleep 0.5");

  const auto begun = steady_clock::now();
  const Daemon daemon(kTcSocket);
  EXPECT_LT(steady_clock::now() - begun, std::chrono::seconds(5));
  const TCPacket answer = ExchangePacket(kTcSocket, MakeTcRequest(TC_REBUILD_TC_RULE));
  EXPECT_EQ(answer.result, 0);
  // The tables' and the counters' loading each wait out the busy time-out at most.
  EXPECT_LT(steady_clock::now() - begun, std::chrono::seconds(2 * 15 + 5));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
