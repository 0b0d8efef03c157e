// Pools on the device's real bridges, firewall and DHCP server.

#include <future>
#include <span>

#include <boost/lexical_cast.hpp>

#include "object/ippool_services.h"
#include "platform/base/text.h"
#include "platform/net/dhcp_server.h"
#include "platform/net/subnet_util.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "vpn/l2tp_server.h"
#include "vpn/make_server.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr char kL2tpScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";
constexpr char kPptpScript[] = TUNVEX_SCRIPTS "/accel-pppd.sh";
constexpr char kOpenVPNScript[] = TUNVEX_SCRIPTS "/openvpn.sh";

// All that a pool puts on the system, and which ranges the running DHCP server was given.
std::string SystemState() {
  // The rules are sorted and blank lines dropped, so two snapshots differ only in content.
  // Arguments in /proc are separated by NUL bytes; tr puts each on its own line for grep to pick
  // the DHCP configurations that the running server was started with. The pattern dhcpd-*0.conf
  // takes in names such as dhcpd-vbr4-vbr40.conf.
  return Shell(R"sh(ip -4 -brief address | awk '{print $1, $3}'
    ls /sys/class/net | grep vbr | grep -v tap_
    iptables -t nat -S | sort
    cat /etc/dhcpd/interfaces.conf /etc/dhcpd/dhcpd-*0.conf /usr/vosk/etc/subnets.conf | grep .
    tr '\0' '\n' </proc/$(cat /run/dhcpd.pid)/cmdline | grep dhcpd-)sh");
}

std::string Files() { return ReadText(kObjectsFile) + ReadText(kSettingsFile); }

// Replaces the three services' scripts, so that a restart is recorded for CallsOf and starts no
// real server. The pool script stays the real one unless a test wraps it, so bridges, NAT rules
// and DHCP settings really change.
class IppoolNetwork : public testing::Test {
 protected:
  IppoolNetwork() {
    BootNetwork();
    for (const char* script : {kL2tpScript, kPptpScript, kOpenVPNScript}) ReplaceProgram(script);
  }

  // A host on a bridge, as a VPN client's traffic would arrive.
  static void AddClient(const char* bridge, const char* address, const char* gateway) {
    // A veth pair joins the namespace to the bridge: client0 is the bridge's port and eth0 the
    // client's end. The namespace has a fixed name, so a test can add one client.
    Shell(vosk::Format(R"(ip netns add client
      ip link add client0 up master %s type veth peer name eth0 netns client
      ip -netns client link set eth0 up
      ip -netns client address add %s dev eth0
      ip -netns client route add default via %s
      ip -netns wan route del default)",
                       bridge, address, gateway));
  }

  // The host "wan" has no route back, so only a translated address gets an answer.
  static bool ClientReachesWan() {
    // Sends one ping and waits a second at most, so a caller that expects an answer from a network
    // just set up polls this with Eventually.
    return Succeeds("ip netns exec client ping -c 1 -W 1 192.0.2.1");
  }
};

TEST_F(IppoolNetwork, ANewPoolCarriesTrafficThroughNat) {
  ASSERT_EQ(Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true), 4);
  // A Linux bridge without a fixed address takes the lowest one among its ports, so attaching the
  // client could change it and leave neighbours with a stale entry. It is read before the client
  // joins and compared afterwards.
  const std::string mac = ReadText("/sys/class/net/vbr4/address");
  AddClient("vbr4", "10.4.0.9/24", "10.4.0.1");

  EXPECT_TRUE(Eventually(ClientReachesWan));
  EXPECT_EQ(ReadText("/sys/class/net/vbr4/address"), mac);
  EXPECT_THAT(ReadText("/etc/dhcpd/dhcpd-vbr4-vbr40.conf"), HasSubstr("10.4.0.2,10.4.0.254,86400"));
  Ippool().StopSNAT("4");
  EXPECT_FALSE(ClientReachesWan());
}

TEST_F(IppoolNetwork, AServiceFollowsItsPoolThroughEveryChange) {
  const Daemon daemon(kDhcpSocket);
  // Taken before the pool exists; turning the pool off and removing it must both lead back to
  // exactly this.
  const std::string without = SystemState();
  Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true);
  PointService("l2tp", "vbr4", true);
  PointService("pptp", "vbr3", true);
  L2TPServer().Restart();
  EXPECT_THAT(L2TPServer().server_ip, StartsWith("10.4.0."));

  Ippool().SetConfig("4", "staff", "iprange", "10.5.0.10 - 10.5.0.20", true, true);
  // The prefix matches .10 to .19 of the new range, so the server must have moved along with its
  // pool.
  EXPECT_THAT(L2TPServer().server_ip, StartsWith("10.5.0.1"));
  EXPECT_FALSE(vosk::Contains(SystemState(), "10.4.0."));
  // PPTP sits on another pool, so a change to this one must not restart it.
  EXPECT_THAT(CallsOf(kPptpScript), IsEmpty());

  // Turning the pool off takes it off the system as a removal does and sends L2TP to vbr3, but the
  // pool stays stored and is turned on again below.
  Ippool().SetConfig("4", "staff", "subnet", "10.5.0.0/24", false, true);
  EXPECT_EQ(SystemState(), without);
  EXPECT_EQ(PoolInterfaceOf(TUNVEX_VPN_L2TP), "vbr3");

  // The daemon's TAP device is older than this bridge.
  PointService("l2tp", "vbr4", true);
  Ippool().SetConfig("4", "staff", "subnet", "10.6.0.0/24", true, true);
  EXPECT_THAT(L2TPServer().server_ip, StartsWith("10.6.0."));

  Ippool().RemoveConfig("4");
  EXPECT_EQ(SystemState(), without);
  EXPECT_EQ(PoolInterfaceOf(TUNVEX_VPN_L2TP), "vbr3");
  EXPECT_EQ(ListPools().size(), 4);
}

TEST_F(IppoolNetwork, ARefusedEditNamesTheReasonAndChangesNothing) {
  Ippool pools;
  pools.AddConfig("staff", "subnet", "10.4.0.0/24", true);
  pools.AddConfig("guests", "subnet", "10.5.0.0/24", true);
  const std::string before = SystemState() + Files();
  const auto edit = [&](const char* id, const char* type, const char* details) {
    pools.SetConfig(id, "changed", type, details, true, true);
  };

  const std::pair<const char*, const char*> clashes[] = {
      {"192.168.1.128/25", "br0"},
      {"192.0.0.0/16", "eth0"},
      {"10.8.0.0/24", R"({"interface_id":"tun0","name":"OpenVPN"})"},
      {"172.21.0.0/16", R"({"interface_id":"vbr3","name":"Default"})"}};
  for (const auto& [subnet, name] : clashes) {
    EXPECT_FAILS(pools.AddConfig("new", "subnet", subnet, true), DHCPRangeConflictException, name);
    EXPECT_FAILS(edit("4", "subnet", subnet), DHCPRangeConflictException, name);
  }
  // Its own old subnet sorts first.
  EXPECT_FAILS(edit("4", "subnet", "10.4.0.0/15"), DHCPRangeConflictException,
               R"({"interface_id":"vbr5","name":"guests"})");
  EXPECT_FAILS(edit("4", "ring", "10.9.0.0/24"), TunvexException, "Failed to translate ip");
  EXPECT_FAILS(edit("4", "subnet", "10.9.0.0"), TunvexException, "Bad pool definition");
  // An id has to match as a whole: "04" and "4x" both read as 4 to a lenient number parser, yet
  // must not reach pool 4.
  for (const char* id : {"0", "04", "4x", "9", "-1", "128"}) {
    EXPECT_FAILS(edit(id, "subnet", "10.9.0.0/24"), InternalErrorException, "No such pool");
  }
  // The two calls convert ids differently. An edit fails in the conversion only when there is no
  // number at all, as with "x", while a removal already refuses the trailing letter of "4x".
  EXPECT_THROW(edit("x", "subnet", "10.9.0.0/24"), std::invalid_argument);
  EXPECT_THROW(pools.RemoveConfig("4x"), boost::bad_lexical_cast);
  // Pools 2 and 3 exist but belong to OpenVPN and the default, and cannot be removed; the other
  // two ids name no pool.
  for (const char* id : {"2", "3", "9", "128"}) {
    EXPECT_THROW(pools.RemoveConfig(id), InternalErrorException) << id;
  }

  // An edit half applied in memory would reach the files only now, so this save extends the
  // comparison to the object itself.
  pools.SaveConfig();
  EXPECT_EQ(SystemState() + Files(), before);
}

TEST_F(IppoolNetwork, AnAddThatTheSystemRefusesLeavesNothingBehind) {
  const auto state = [] {
    return SystemState() + WriteJson(ListPools()) + ReadText(kSettingsFile);
  };
  const std::string before = state();
  const std::string script = std::string(kIppoolScript) + ".real";
  Shell(std::string("cp ") + kIppoolScript + " " + script);
  for (const char* verb : {"start", "add_snat"}) {
    SCOPED_TRACE(verb);
    // The wrapper fails at the verb under test and hands other calls to the copied script. The add
    // therefore gets as far as that step and has to undo what it did before it.
    ReplaceProgram(kIppoolScript, vosk::Format("[ \"$1\" != %s ] || exit 1\nexec %s \"$@\"", verb,
                                               script.c_str()));
    EXPECT_THROW(Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true), TunvexException);
    EXPECT_EQ(state(), before);
  }

  Shell("cp " + script + " " + kIppoolScript);
  // The failed attempts must not have used up an id, so the same add still gets 4.
  EXPECT_EQ(Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true), 4);
  EXPECT_THAT(SystemState(), HasSubstr("vbr4 10.4.0.1/24"));
}

TEST_F(IppoolNetwork, APoolThatIsOffMayClashAndTheListSaysWithWhat) {
  Ippool().AddConfig("over the LAN", "subnet", "192.168.0.0/16", false);
  Ippool().AddConfig("over a pool", "subnet", "172.21.0.0/25", false);
  const Json::Value pools = ListPools();
  EXPECT_EQ(pools[3]["conflict_iface"], "");
  EXPECT_EQ(pools[4]["conflict_iface"], "br0");
  EXPECT_EQ(pools[5]["conflict_iface"], "Default");
}

TEST_F(IppoolNetwork, OpenVPNsPoolMovesItsServerAndNeedsNoBridge) {
  // The same false that takes a bridged pool off the system does not keep this one from taking
  // effect, as the server address and the NAT rule below show.
  const auto move = [](const char* subnet) {
    Ippool().SetConfig("2", "OpenVPN", "subnet", subnet, false, true);
  };
  EXPECT_FAILS(move("192.168.1.0/24"), DHCPRangeConflictException, "br0");
  move("10.9.0.0/24");
  // No script call is expected until the service is pointed at the pool below; the move after that
  // causes a single restart.
  EXPECT_THAT(CallsOf(kOpenVPNScript), IsEmpty());
  PointService("openvpn", "tun0", true);
  move("10.10.0.0/24");

  EXPECT_THAT(CallsOf(kOpenVPNScript), ElementsAre("restart"));
  EXPECT_EQ(OpenVPNServer().server_ip, "10.10.0.0");
  EXPECT_EQ(Shell("iptables -t nat -S | grep -o -- '-s 10[^ ]*'"), "-s 10.10.0.0/24");
  EXPECT_THAT(vosk::net::SubnetUtil().GetConflictNames("10.10.0.7", 32), ElementsAre("tun0"));
  EXPECT_THAT(vosk::net::SubnetUtil().GetConflictNames("10.8.0.0", 15), IsEmpty());
}

// A writer that changes a pool while another removes it, with a slow step of the system in the
// middle of the first: either the first comes whole before the removal, or it finds no pool.
TEST_F(IppoolNetwork, AnEditOrAnAddRacingTheRemovalOfItsPoolLeavesNothingOfIt) {
  struct Race {
    const char* slow_step;  // of the pool script, in the writer that goes first
    bool pool_before;
    std::function<void()> first;
    std::function<void()> second;
    const char* refused;  // what the writer that goes second is told, if anything
  };
  const auto edit = [] { Ippool().SetConfig("4", "staff", "subnet", "10.5.0.0/24", true, true); };
  const auto add = [] { ASSERT_EQ(Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true), 4); };
  const auto remove = [] { Ippool().RemoveConfig("4"); };
  // The verb tells the script which writer is calling: an edit of a running pool restarts it, an
  // add starts it and a removal stops it.
  const Race races[] = {
      {"restart", true, edit, remove, nullptr},
      {"start", false, add, remove, nullptr},
      {"stop", true, remove, edit, "No such pool"},
  };
  // Beside the real one, whose helpers it reads from its own folder.
  const std::string real = TUNVEX_SCRIPTS "/ippool-real.sh";
  Shell("cp " + std::string(kIppoolScript) + " " + real);
  const std::string without = SystemState();
  for (const Race& race : races) {
    SCOPED_TRACE(race.slow_step);
    // A marker left from the previous round would let the second writer start before the first has
    // reached its slow step.
    unlink("/run/slow");
    // The set-up must not meet the delay of the round before. The second round slows "start", and
    // the add that prepares the third calls it, which would create the marker too early.
    ReplaceProgram(kIppoolScript, "exec " + real + " \"$@\"");
    if (race.pool_before) add();
    // Leaves the marker and sleeps before the real step runs, which holds the first writer in the
    // middle of its change for two seconds.
    ReplaceProgram(kIppoolScript, vosk::Format(R"([ "$1" != %s ] || { touch /run/slow; sleep 2; }
      exec %s "$@")",
                                               race.slow_step, real.c_str()));
    std::future<void> first = std::async(std::launch::async, race.first);
    // Starting the thread alone fixes no order. Once the marker exists, the first writer is known
    // to be inside its slow step, so the second surely arrives during the change.
    EXPECT_TRUE(Eventually([] { return Exists("/run/slow"); }));
    if (race.refused != nullptr) {
      EXPECT_FAILS(race.second(), InternalErrorException, race.refused);
    } else {
      race.second();
    }
    // An exception thrown in the other thread is kept in the future and comes out here; without
    // this call it would go unnoticed.
    EXPECT_NO_THROW(first.get());
    EXPECT_FALSE(StoredPools().isMember("4"));
    EXPECT_EQ(SystemState(), without);
    EXPECT_FALSE(vosk::Contains(Files(), "vbr4"));
  }
}

// A service's save that names a pool, from another process, before or in the middle of each step
// of the pool's removal, or of its withdrawal after a failed add: the save is refused, or the
// service goes off the pool with the others. No service is left on a pool that the table lacks.
TEST_F(IppoolNetwork, NoServiceStaysOnAPoolThatARacingRemovalOrWithdrawalTakesAway) {
  const std::string real = TUNVEX_SCRIPTS "/ippool-real.sh";
  Shell("cp " + std::string(kIppoolScript) + " " + real);
  // Puts the given shell text in front of the real script. With an empty text the calls are still
  // recorded, and nothing else changes.
  const auto script = [&](const std::string& first) {
    ReplaceProgram(kIppoolScript, first + "\nexec " + real + " \"$@\"");
  };
  const auto add = [] { return Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true); };
  const auto remove = [] { Ippool().RemoveConfig("4"); };

  // The removal's steps, as the script sees them.
  script("");
  add();
  // Calls are recorded from the first one on, so this count marks where those of the removal
  // begin.
  const size_t before_removal = CallsOf(kIppoolScript).size();
  remove();
  const Lines calls = CallsOf(kIppoolScript);
  std::vector<std::string> steps;
  for (const std::string& call : std::span(calls).subspan(before_removal)) {
    // The verb ends at the first space. For a call without arguments find returns npos, and substr
    // keeps it whole.
    steps.push_back(call.substr(0, call.find(' ')));
  }
  // If no steps were recorded, the loop below would pass without trying a single removal.
  ASSERT_THAT(steps, testing::Contains("del_snat"));

  struct Race {
    std::string step;
    bool removal;  // or else an add that fails at the step
  };
  // The removal's steps come from the recording, so a step added to it later is raced without a
  // change here. The add is raced at the two steps where it is made to fail.
  std::vector<Race> races = {{"start", false}, {"add_snat", false}};
  for (const std::string& step : steps) races.push_back({step, true});
  const auto save_l2tp_on_pool = [] {
    L2TPServer server;
    server.ippool = "vbr4";
    server.SaveConfig();
  };
  for (const Race& race : races) {
    for (const bool save_first : {true, false}) {
      if (save_first && !race.removal) continue;  // no pool to name yet
      SCOPED_TRACE(race.step + (race.removal ? " of the removal" : " of the add") +
                   (save_first ? ", the save first" : ", the save in the middle"));
      unlink("/run/slow");
      script("");
      if (race.removal) add();
      // Back to vbr3, so that a service found on vbr4 at the end can only have got there through
      // this round's save.
      PointService("l2tp", "vbr3", false);
      if (save_first) {
        // The pool is still in the table here, so this save has to succeed; the removal must then
        // move the service off again.
        EXPECT_TRUE(InProcesses(1, [&](int) { save_l2tp_on_pool(); }));
      }
      // After the pause a removal goes on to the real step, while an add exits with 1 and has to
      // withdraw the pool that the save may have named meanwhile.
      const std::string slow = vosk::Format(R"([ "$1" != %s ] || { touch /run/slow; sleep 1; %s })",
                                            race.step.c_str(), race.removal ? "" : "exit 1;");
      script(slow);
      std::future<void> change = std::async(std::launch::async, [&] {
        if (race.removal) return remove();
        EXPECT_THROW(add(), TunvexException);
      });
      EXPECT_TRUE(Eventually([] { return Exists("/run/slow"); }));
      // Refused or not, as it comes before the table loses the pool or after.
      if (!save_first) InProcesses(1, [&](int) { save_l2tp_on_pool(); });
      change.get();
      EXPECT_FALSE(StoredPools().isMember("4"));
      for (const TUNVEX_VPN_TYPE service : kPooledServices) {
        EXPECT_NE(PoolInterfaceOf(service), "vbr4") << EnumMap<TUNVEX_VPN_TYPE>::ToName(service);
      }
    }
  }
}

// An object of a service, built before the pool module moved the service to another pool or its
// server to another address, saves a change of its own and keeps the pool module's.
TEST_F(IppoolNetwork, AnOlderServiceObjectSavesOnlyItsOwnChange) {
  const Daemon daemon(kDhcpSocket);
  struct Case {
    TUNVEX_VPN_TYPE service;
    const char* section;
    const char* pool;
    std::function<void()> pool_change;
  };
  const auto remove = [] { Ippool().RemoveConfig("4"); };
  const auto move = [] { Ippool().SetConfig("4", "staff", "subnet", "10.5.0.0/24", true, true); };
  const auto move_openvpn = [] {
    Ippool().SetConfig("2", "OpenVPN", "subnet", "10.9.0.0/24", false, true);
  };
  const Case cases[] = {
      {TUNVEX_VPN_L2TP, "l2tp", "vbr4", remove},
      {TUNVEX_VPN_PPTP, "pptp", "vbr4", remove},
      {TUNVEX_VPN_L2TP, "l2tp", "vbr4", move},
      {TUNVEX_VPN_PPTP, "pptp", "vbr4", move},
      {TUNVEX_VPN_OPENVPN, "openvpn", "tun0", move_openvpn},
  };
  // Builds a new object to read what is stored, not what an older object remembers. The client
  // count comes last, so that the checks below can replace it alone.
  const auto stored = [](TUNVEX_VPN_TYPE service) {
    const std::unique_ptr<ServerBase> server = MakeServer(service);
    return server->ippool + " " + server->server_ip + " " + std::to_string(server->client_num);
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.section);
    // The cases that move the pool leave it behind and those that remove it do not, so it is
    // cleared only if present. The add then gets id 4 and the bridge vbr4 each time.
    if (StoredPools().isMember("4")) Ippool().RemoveConfig("4");
    Ippool().AddConfig("staff", "subnet", "10.4.0.0/24", true);
    PointService(test.section, test.pool, true);
    MakeServer(test.service)->Restart();
    // Both objects load their settings before the pool changes, so each holds an outdated pool or
    // address when it saves.
    const std::unique_ptr<ServerBase> older = MakeServer(test.service);
    const std::unique_ptr<ServerBase> pointing = MakeServer(test.service);

    test.pool_change();
    const std::string changed = stored(test.service);
    ASSERT_NE(changed, older->ippool + " " + older->server_ip + " 7");
    older->SetConfig(ParseJson(R"({"client_num": 7})").value());
    older->SaveConfig();
    // Cutting at the last space drops the old count: "P A 50" becomes "P A" and then "P A 7". Pool
    // and address must be those that the pool module stored, not those that the older object
    // loaded.
    EXPECT_EQ(stored(test.service), changed.substr(0, changed.rfind(' ')) + " 7");

    // A save that names the pool anew must find it in the table.
    pointing->SetConfig(ParseJson(R"({"ippool": "vbr9"})").value());
    EXPECT_FAILS(pointing->SaveConfig(), InternalErrorException, "");
    EXPECT_TRUE(Logged("No such pool [vbr9]"));
    // The refused save must leave the stored settings as the older object's save left them.
    EXPECT_EQ(stored(test.service), changed.substr(0, changed.rfind(' ')) + " 7");
  }
}

// The clients, .16 to .19, would fit a /30 that leaves out the router on .15.
TEST_F(IppoolNetwork, ServesARangeUnderItsBridgesPrefix) {
  // The router and its clients need a common subnet. A /28 ends at .15 and the next begins at .16,
  // which would part them, so /27, from .0 to .31, is the narrowest prefix that holds both.
  Ippool().AddConfig("narrow", "iprange", "10.4.0.14 - 10.4.0.20", true);
  EXPECT_EQ(Shell("ip -4 -o address show vbr4 | grep -o 'inet [^ ]*'"), "inet 10.4.0.15/27");
  EXPECT_EQ(vosk::net::DhcpServer().List4().at("vbr4").prefix_length, 27);
}

TEST_F(IppoolNetwork, OneCommandBringsTheSavedPoolsBack) {
  Ippool().AddConfig("on", "subnet", "10.4.0.0/24", true);
  Ippool().AddConfig("off", "subnet", "10.5.0.0/24", false);
  const std::string running = SystemState();

  // Takes the running pools apart piece by piece: the DHCP settings and registered subnets, then
  // the NAT rules, the bridges and the server process. The stored pools remain for the command to
  // start from.
  Ippool().RemoveAllDHCPConf();
  EXPECT_EQ(vosk::net::DhcpServer().List4().size(), 1);
  EXPECT_THAT(vosk::net::SubnetUtil().GetConflictNames("10.0.0.0", 8), IsEmpty());
  for (const char* id : {"2", "3", "4"}) Ippool().StopSNAT(id);
  Shell("ip link delete vbr3; ip link delete vbr4; /usr/vosk/share/services/dhcpd stop");

  // The second run must find everything in place and add nothing. A NAT rule entered twice would
  // show, since the snapshot lists each one, and so would the pool that was saved as off.
  Shell("vosktunvextool pools start; vosktunvextool pools start");
  EXPECT_EQ(SystemState(), running);
}

TEST_F(IppoolNetwork, ALansPoolFollowsTheLanAndNeverTouchesIt) {
  const std::string before = SystemState();
  // The name and subnet are wrong on purpose, to show that the stored pool takes on the LAN's real
  // values.
  ASSERT_EQ(Ippool().AddSystemLanConfig("br0", "old name", "subnet", "10.1.0.0/24", false), 4);
  // The list is asked for before the stored pool is read, so the values compared are those after
  // the listing. The pool covers the LAN's own subnet, and that must not count as a conflict.
  const auto refreshed = [](const char* key) {
    EXPECT_EQ(ListPools()[4]["conflict_iface"], "");
    return StoredPools()["4"][key].asString();
  };
  EXPECT_EQ(refreshed("name"), "Local Network");
  EXPECT_EQ(refreshed("details"), "192.168.1.0/24");
  EXPECT_EQ(refreshed("ip_begin"), "192.168.1.100");
  EXPECT_EQ(refreshed("enable_ip_assignment"), "yes");

  // Starting, turning on and turning off the pool must all leave the system alone, because the
  // bridge and its DHCP range belong to the LAN.
  Ippool().StartAll();
  Ippool().SetConfig("4", "LAN", "subnet", "192.168.1.0/24", true, true);
  Ippool().SetConfig("4", "LAN", "subnet", "192.168.1.0/24", false, true);
  EXPECT_EQ(SystemState(), before);

  // Without a DHCP range on br0 the pool assigns no addresses, and its start falls back from .100
  // to .2. The name given in the edit above is kept, unlike the one it was added with.
  vosk::net::DhcpServer().Delete("br0");
  EXPECT_EQ(refreshed("enable_ip_assignment"), "no");
  EXPECT_EQ(refreshed("ip_begin"), "192.168.1.2");
  EXPECT_EQ(refreshed("name"), "LAN");

  PointService("pptp", "br0", true);
  // No pool was added for eth0, so this removes nothing; deleting br0's also sends PPTP back to
  // vbr3.
  Ippool().DelSystemLanConfig("eth0");
  EXPECT_EQ(ListPools().size(), 5);
  Ippool().DelSystemLanConfig("br0");
  EXPECT_EQ(ListPools().size(), 4);
  EXPECT_EQ(PoolInterfaceOf(TUNVEX_VPN_PPTP), "vbr3");
}

TEST_F(IppoolNetwork, TheDefaultPoolsKeepClearOfTheDevicesNetworks) {
  const auto choose = [] {
    Ippool().SetUniqueDefaultObjIP();
    return StoredPools()["3"]["server_ip"].asString() + " " + OpenVPNServer().server_ip;
  };
  EXPECT_EQ(choose(), "172.21.0.1 172.22.0.0");
  // The LAN now occupies 172.21, and OpenVPN already has 172.22, so the default pool goes on to
  // 172.23 while OpenVPN stays where it is.
  Shell("ip address flush dev br0; ip address add 172.21.0.9/24 dev br0");
  EXPECT_EQ(choose(), "172.23.0.1 172.22.0.0");
  // A prefix of 0 overlaps every candidate, so no choice is free of conflict and both pools get
  // their fixed fallback addresses.
  ASSERT_TRUE(vosk::net::SubnetUtil().Register("everything", "0.0.0.0", 0));
  EXPECT_EQ(choose(), "10.0.0.1 10.8.0.0");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
