// The daemon's unit started on a device fresh from a power cycle, with each program that the boot
// runs made to fail or to stall in turn: whatever does not need that program still comes up.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "include/paths.h"
#include "platform/base/text.h"
#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr char kUnit[] = TUNVEX_TARGET "/systemd/tunvexd.service";
constexpr char kOpenVpnListens[] = "ss -Hlunp | grep -q ':1194 '";
constexpr char kL2tpListens[] = "ss -Hlunp | grep -q ':1701 '";
// The boot bounds each step with timeout(1). In its place, one that keeps to a tenth of the bound,
// so that a stall costs the test seconds, not minutes: "-k 5 30 PROGRAM..." waits 3 s.
constexpr char kQuickTimeout[] =
    "mv /usr/bin/timeout /usr/bin/timeout.real && printf '%s\\n' '#!/bin/sh' 'bound=$3; shift 3' "
    "'exec /usr/bin/timeout.real -k 1 $((bound / 10)) \"$@\"' >/usr/bin/timeout && "
    "chmod 755 /usr/bin/timeout";
constexpr char kStall[] = "exec sleep 600";

// What a fault keeps from coming up.
enum class Lost { kNothing, kRecords, kChains, kPool, kOpenVpn, kL2tp };

struct Fault {
  const char* name;
  // A program put in place of this one, or else a command run before the boot; $DB is the
  // database.
  const char* program;
  const char* body;
  Lost lost;
  // What the boot logs of the step, or null where every step succeeds.
  const char* logged;
  // In the part that runs before tunvexd.
  bool network = true;
  bool stalls = false;
  // How long the whole start may take. Every stall is cut here at a tenth of its bound.
  int seconds = 10;
  // A service enabled beside OpenVPN and L2TP, whose own start the fault is in.
  const char* enabled = nullptr;
};

constexpr char kIptablesRestore[] = "/usr/sbin/iptables-restore";
constexpr char kFirewall[] = "/usr/vosk/share/services/firewall";
constexpr char kDhcpServer[] = "/usr/vosk/share/services/dhcpd";
constexpr char kOpenVpnScript[] = TUNVEX_SCRIPTS "/openvpn.sh";
constexpr char kXl2tpdScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";
constexpr char kPppScript[] = TUNVEX_SCRIPTS "/accel-pppd.sh";
constexpr char kIpsecScript[] = TUNVEX_SCRIPTS "/ipsec.sh";

const Fault kFaults[] = {
    {"Nothing", nullptr, "", Lost::kNothing, nullptr},
    {"DatabaseMissing", nullptr, "rm $DB", Lost::kRecords, "connections close failed, going on"},
    {"DatabaseDamaged", nullptr, "echo damaged >$DB", Lost::kRecords,
     "connections close failed, going on"},
    // For longer than the database's busy time-out of 15 s, which the records' closing, tunvexd's
    // loading of its tables and of its leases, and the services' starts each wait out; and for
    // longer than the whole start.
    {"DatabaseLocked", nullptr,
     "(echo 'BEGIN EXCLUSIVE;'; sleep 80) | sqlite3 $DB >/dev/null 2>&1 & sleep 0.5",
     Lost::kRecords, "connections close failed, going on", true, false, 75},
    {"IptablesFails", kIptablesRestore, "exit 1", Lost::kChains,
     "firewall.sh start failed, going on"},
    {"IptablesStalls", kIptablesRestore, kStall, Lost::kChains,
     "firewall.sh start stalled for 30 s, going on", true, true, 15},
    {"FirewallReloadFails", kFirewall, "exit 1", Lost::kNothing,
     "firewall reload failed, going on"},
    {"FirewallReloadStalls", kFirewall, kStall, Lost::kNothing,
     "firewall reload stalled for 30 s, going on", true, true, 15},
    {"DhcpServerReloadFails", kDhcpServer, "exit 1", Lost::kNothing,
     "dhcpd reload failed, going on"},
    {"DhcpServerReloadStalls", kDhcpServer, kStall, Lost::kNothing,
     "dhcpd reload stalled for 30 s, going on", true, true, 15},
    {"PoolsFail", kIppoolScript, "exit 1", Lost::kPool, "pools start failed, going on"},
    {"PoolsStall", kIppoolScript, kStall, Lost::kPool, "pools start stalled for 30 s, going on",
     true, true, 15},
    {"OpenVpnFails", kOpenVpnScript, "exit 1", Lost::kOpenVpn,
     "services start openvpn failed, going on", false},
    {"OpenVpnStalls", kOpenVpnScript, kStall, Lost::kOpenVpn,
     "services start openvpn stalled for 90 s, going on", false, true, 20},
    {"L2tpFails", kXl2tpdScript, "exit 1", Lost::kL2tp, "services start l2tp failed, going on",
     false},
    {"L2tpStalls", kXl2tpdScript, kStall, Lost::kL2tp,
     "services start l2tp stalled for 90 s, going on", false, true, 20},
    {"PptpStalls", kPppScript, kStall, Lost::kNothing,
     "services start pptp stalled for 90 s, going on", false, true, 20, "pptp"},
    {"IpsecFails", kIpsecScript, "exit 1", Lost::kNothing, "ipsec.sh start failed, going on",
     false},
    {"IpsecStalls", kIpsecScript, kStall, Lost::kNothing,
     "ipsec.sh start stalled for 30 s, going on", false, true, 15},
};

// As the service manager starts the unit: its commands in order, a failure of one that is not
// marked "-" ending the start there.
struct UnitStart {
  int network_status = -1;
  int services_status = -1;
  std::unique_ptr<Daemon> daemon;
};

UnitStart StartUnit() {
  UnitStart start;
  const std::string unit = ReadText(kUnit);
  for (const std::string_view line : vosk::SplitLines(unit)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !line.starts_with("ExecStart")) continue;
    const std::string_view key = line.substr(0, equals);
    std::string command(line.substr(equals + 1));
    const bool may_fail = command.starts_with("-");
    if (may_fail) command.erase(0, 1);
    if (key == "ExecStart") {
      start.daemon = std::make_unique<Daemon>(kDhcpSocket, command);
      continue;
    }
    const int status = Succeeds(command) ? 0 : 1;
    (key == "ExecStartPre" ? start.network_status : start.services_status) = status;
    if (status != 0 && !may_fail) break;
  }
  return start;
}

class Boot : public testing::TestWithParam<Fault> {};

TEST_P(Boot, BringsUpWhatDoesNotNeedTheFailingProgram) {
  const Fault& fault = GetParam();
  BootNetwork();
  for (const char* section : {"openvpn", fault.enabled}) {
    if (section == nullptr) continue;
    Shell(vosk::Format(R"(sed -i '/^\[%s\]/,/^\[/ s/^enable=.*/enable="yes"/' %s)", section,
                       kSettingsFile));
  }
  {
    const Daemon daemon(kDhcpSocket);
    Shell("device-enable-l2tp secret");
  }
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
  // What a power cycle takes away.
  Shell(
      "for table in mangle filter; do iptables -t $table -F; iptables -t $table -X; "
      "done;" TUNVEX_TARGET
      "/scripts/xl2tpd.sh stop;"
      "ip link delete vbr3; rm -f /run/tunvex-boot-*");
  if (fault.stalls) Shell(kQuickTimeout);
  if (fault.program) {
    // Some are links, which a replacement would write through.
    Shell(std::string("rm ") + fault.program);
    ReplaceProgram(fault.program, fault.body);
  } else {
    Shell(std::string("export DB=") + kDatabaseFile + "; " + fault.body);
  }

  const auto begun = std::chrono::steady_clock::now();
  const UnitStart start = StartUnit();
  const Seconds took = std::chrono::steady_clock::now() - begun;
  printf("%s: the unit started in %.1f s\n", fault.name, took.count());

  EXPECT_EQ(start.network_status, fault.network && fault.logged ? 1 : 0);
  EXPECT_EQ(start.services_status, !fault.network && fault.logged ? 1 : 0);
  EXPECT_EQ(Succeeds("iptables -t mangle -S TUNVEX_QOS_POSTROUTING && "
                     "iptables -S TUNVEX_SERVER_FORWARD && iptables -S TUNVEX_BLOCK_FILTER_INPUT"),
            fault.lost != Lost::kChains);
  EXPECT_EQ(Succeeds("ip link show vbr3"), fault.lost != Lost::kPool);
  ASSERT_TRUE(start.daemon);
  EXPECT_EQ(Eventually([] { return Succeeds(kOpenVpnListens); }, std::chrono::seconds(5)),
            fault.lost != Lost::kOpenVpn);
  EXPECT_EQ(Succeeds(kL2tpListens), fault.lost != Lost::kL2tp);
  if (fault.lost != Lost::kRecords) {
    EXPECT_EQ(Query("SELECT count(*) FROM connectivity WHERE time_stop > 1e18"), Lines{"0"});
  }
  if (fault.logged) {
    EXPECT_TRUE(Logged(fault.logged));
  }
  EXPECT_LT(took, Seconds(fault.seconds));
}

INSTANTIATE_TEST_SUITE_P(EachProgram, Boot, testing::ValuesIn(kFaults),
                         [](const auto& fault) { return fault.param.name; });

constexpr char kBootNetwork[] = TUNVEX_SCRIPTS "/boot.sh network";
constexpr char kOnlineUsers[] = "SELECT username FROM connectivity WHERE time_stop > 1e18";

// A network part that did not come up whole runs again at the daemon's next start, when clients
// may have connected since the boot.
TEST(BootRecords, AreClosedOnceABootAndOnlyForTheSessionsOfEarlierBoots) {
  BootNetwork();
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
  Shell("rm -f /run/tunvex-boot-*");
  Shell(std::string("rm ") + kDhcpServer);
  ReplaceProgram(kDhcpServer, "exit 1");
  EXPECT_FALSE(Succeeds(kBootNetwork));
  EXPECT_THAT(Query(kOnlineUsers), testing::IsEmpty());

  // Records count whole seconds, and the boot's own second is the boot's.
  const time_t began = std::stoll(ReadText("/run/tunvex-boot-began"));
  ASSERT_TRUE(Eventually([&] { return time(nullptr) > began; }, std::chrono::seconds(2)));
  AddConnection("bob", TUNVEX_VPN_OPENVPN, "10.8.0.3");
  EXPECT_FALSE(Succeeds(kBootNetwork));
  EXPECT_EQ(Query(kOnlineUsers), Lines{"bob"});
}

// Held for longer than the busy time-out that the boot's closing waits out.
TEST(BootRecords, AreClosedByTheDaemonOnceTheDatabaseAnswers) {
  BootNetwork();
  AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.2");
  Shell("rm -f /run/tunvex-boot-*");
  const Process holder(std::string("(echo 'BEGIN EXCLUSIVE;'; sleep 25) | sqlite3 -cmd "
                                   "'.timeout 5000' ") +
                       kDatabaseFile);
  Shell("sleep 0.5");
  EXPECT_FALSE(Succeeds(kBootNetwork));
  EXPECT_TRUE(Logged("connections close failed, going on"));

  const Daemon daemon(kDhcpSocket);
  // The rest of the hold, then tunvexd's period of 10 s between tries and the busy time-out of the
  // try under way, with a margin.
  EXPECT_TRUE(Eventually([] { return Query(kOnlineUsers).empty(); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
