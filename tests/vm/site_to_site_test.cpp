#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "daemon/daemon_s2s.h"
#include "daemon/daemon_tc.h"
#include "platform/base/text.h"
#include "support/matchers.h"
#include "support/sites.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ContainsRegex;
using testing::Not;

constexpr char kOfficeHost[] = "192.168.1.10";
constexpr char kBranchHost[] = "10.1.0.10";
// A ping's echoes, each a whole IPv4 packet as the IPsec daemons count it: 56 bytes of data.
constexpr int kEchoes = 3;
constexpr int64_t kEchoBytes = 84;

// The peer's LAN, 10.1.0.0/24 behind the host "wan", with one host.
void AddBranchOffice() {
  Shell(R"sh(
    ip netns add branch
    ip -netns wan link add lan0 up type veth peer name eth0 netns branch
    ip -netns wan address add 10.1.0.1/24 dev lan0
    ip netns exec wan sysctl -q net.ipv4.ip_forward=1
    ip -netns branch -batch - <<EOF
link set lo up
link set eth0 up
address add 10.1.0.10/24 dev eth0
route add default via 10.1.0.1
EOF
  )sh");
}

// The peer's IPsec daemon, in the files of the peer's own.
std::string PeerDaemon() {
  return Shell("pgrep -x pluto | grep -vx \"$(cat /run/pluto/pluto.pid)\"");
}

std::string PeerTrafficStatus() {
  return Shell("nsenter -t " + PeerDaemon() + " -m -n /usr/libexec/ipsec/whack --trafficstatus");
}

// The site as the device's sites' status shows it, with its tunnel's state and counters.
// On a processor that the host emulates while every core of its own is busy, the IPsec daemon's
// listing may outlast the few seconds that the status gives it, and the status then fails: it is
// asked again, as a caller would, within the bound of the wait.
std::optional<IPsecSite> ListedSite(int id) {
  std::map<int, IPsecSite> sites;
  try {
    IPsecServer().ListSites(sites);
  } catch (const TunvexException&) {
    return std::nullopt;
  }
  return sites.at(id);
}

IPsecSite SiteOf(int id) {
  std::optional<IPsecSite> site;
  EXPECT_TRUE(Eventually([&] { return (site = ListedSite(id)).has_value(); }));
  return site.value_or(IPsecSite());
}

constexpr int kStatusUnknown = -1;

int StatusOf(int id) {
  const std::optional<IPsecSite> site = ListedSite(id);
  return site ? site->status : kStatusUnknown;
}

// The device's daemon lists the tunnel once its own end is in place. When it answered the peer's
// call, the peer puts its own end in place only after the answer has reached it, which took 10 s on
// a loaded machine; what the tunnel carries meanwhile is lost.
bool IsUpAtBothEnds(int id) {
  return StatusOf(id) == IPsecSite::STATUS_UP && vosk::Contains(PeerTrafficStatus(), "type=ESP");
}

bool Pings(const char* from, const char* address) {
  return Succeeds(vosk::Format("ip netns exec %s ping -q -c %d -w 10 %s", from, kEchoes, address));
}

// "upload|download" as the IPsec daemon counts them, for its only pair of subnets.
std::string DaemonBytes() {
  return Shell(
      "ipsec whack --trafficstatus | sed -n 's/.*inBytes=\\([0-9]*\\), outBytes=\\([0-9]*\\),.*/"
      "\\2|\\1/p'");
}

TEST(SiteToSite, CarriesTrafficBothWaysAndComesBackThroughTheWatchdog) {
  BootNetwork();
  AddBranchOffice();
  const Daemon daemon(kTcSocket);
  const int id = AddSite();
  ConnectPeer(id);
  ASSERT_TRUE(Eventually([&] { return IsUpAtBothEnds(id); }, std::chrono::seconds(60)));
  EXPECT_THAT(Shell("ip xfrm state"), testing::HasSubstr("proto esp"));

  EXPECT_TRUE(Pings("lan", kBranchHost));
  EXPECT_TRUE(Pings("branch", kOfficeHost));
  const auto counted = ContainsRegex("inBytes=[1-9][0-9]*, outBytes=[1-9]");
  EXPECT_THAT(Shell("ipsec whack --trafficstatus"), counted);
  EXPECT_THAT(PeerTrafficStatus(), counted);
  EXPECT_TRUE(Eventually([] {
    RequestSampling();
    return Query("SELECT sum(upload) || '|' || sum(download) FROM traffic_s2s_data") ==
           Lines{DaemonBytes()};
  }));

  S2sWatchdog watchdog;
  watchdog.Pass();
  watchdog.Pass();
  EXPECT_FALSE(Logged("i restart the s2s tunnel"));

  // The peer's daemon ends, and says so; the one that comes back waits to be called. The device's
  // daemon would call it again by itself, which is stopped here: the watchdog is for a tunnel that
  // stays down.
  Shell("kill " + PeerDaemon());
  ASSERT_TRUE(Eventually([&] { return StatusOf(id) == IPsecSite::STATUS_DOWN; }));
  Shell(vosk::Format("ipsec whack --name tunnel%d --terminate", id));
  ConnectPeer(id, [](IPsecSite& site) { site.auto_mode = "add"; });
  // Longer than the device's daemon took to call again, when it was let.
  EXPECT_FALSE(Eventually([&] { return StatusOf(id) == IPsecSite::STATUS_UP; }));
  watchdog.Pass();
  watchdog.Pass();
  EXPECT_TRUE(Logged("i restart the s2s tunnel: 1"));
  const auto readded = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return IsUpAtBothEnds(id); }, std::chrono::seconds(60)));
  printf("up %.0f s after the watchdog's pass\n",
         std::chrono::duration<double>(std::chrono::steady_clock::now() - readded).count());
  // A ping passes in the clear too, or through an association that it brought up on demand: the
  // device's status above and its own counters here show that the re-added tunnel carried it.
  const IPsecSite before = SiteOf(id);
  EXPECT_TRUE(Pings("lan", kBranchHost));
  const IPsecSite after = SiteOf(id);
  EXPECT_GE(static_cast<int64_t>(after.out_bytes - before.out_bytes), kEchoes * kEchoBytes);
  EXPECT_GE(static_cast<int64_t>(after.in_bytes - before.in_bytes), kEchoes * kEchoBytes);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
