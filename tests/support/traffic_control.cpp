/*
 * Writes speed limits and blocks as policies, then observes what the kernel makes of them:
 * firewall rules, tc classes with their byte counters, and rates measured with iperf3. A client's
 * upload is counted on the uplinks and its download on the tunnel. Stored sums and kernel counters
 * are put into the same text form, so that they can be compared directly. MoveKilobytes needs the
 * namespace that AddPlainClients makes.
 */
#include "support/traffic_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "daemon/daemon_tc.h"
#include "platform/base/text.h"
#include "traffic/block_db_helper.h"
#include "traffic/traffic_db_helper.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {

void Limit(const UserTarget& target, uint32_t kilobytes_per_second) {
  TrafficPolicy policy;
  // The limit is part of the name, so alice at 500 gets "alice500" and a second limit for her gets
  // a name of its own.
  policy.policy_name = target.name + std::to_string(kilobytes_per_second);
  policy.service = "all";
  policy.speed_limit = kilobytes_per_second;
  policy.targets = {target};
  TrafficDbHelper::AddTrafficPolicy({policy});
}

void Block(const UserTarget& target, const std::string& address) {
  BlockPolicy policy;
  policy.policy_name = policy.block_address = address;
  policy.targets = {target};
  BlockDbHelper::AddBlockPolicy({policy});
}

Lines FirewallRules() {
  const std::string listing = Shell("iptables -t mangle -S; iptables -S");
  Lines rules;
  for (const std::string_view line : vosk::SplitLines(listing)) {
    // Keeps the rules inside the TUNVEX_ chains; a jump to them from a built-in chain, such as "-A
    // FORWARD -j ...", is left out.
    if (line.starts_with("-A TUNVEX_")) rules.emplace_back(line);
  }
  // Sorting makes listings comparable whatever the order of insertion, so the result says nothing
  // about which rule comes first or which table it is from.
  std::sort(rules.begin(), rules.end());
  return rules;
}

std::map<int, KernelClass> UserClasses(const std::string& interface) {
  // awk joins the two lines that tc prints for a class. A class 1:509 under 1:1 with ceil 800Kbit
  // and 4096 bytes sent becomes "1:509 1:1 800Kbit 4096", which is stored as classes[509] = {1,
  // "800Kbit", 4096}.
  const std::string listing = Shell("tc -s class show dev " + interface + R"( | awk '
        $1 == "class" { id = $3 " " $5; for (i = 1; i < NF; i++) if ($i == "ceil") ceil = $(i + 1) }
        $1 == "Sent" { print id, ceil, $2 }')");
  std::map<int, KernelClass> classes;
  for (const std::string_view line : vosk::SplitLines(listing)) {
    const std::vector<std::string_view> words = vosk::SplitWords(line);
    const auto minor = [&](int i) { return std::stoi(std::string(words.at(i).substr(2))); };
    // Has to come before minor(1): a root class has no parent, so its second word is not a class
    // id and would not parse.
    if (minor(0) < 509) continue;
    classes[minor(0)] = {minor(1), std::string(words.at(2)), std::stoull(std::string(words.at(3)))};
  }
  return classes;
}

double MeasureRate(const std::string& on, VPNTranType direction) {
  const Process server("exec ip netns exec lan iperf3 --server --one-off >/dev/null");
  // The client would be refused if it started before the server listens on 5201.
  if (!Eventually([] { return Succeeds("ip netns exec lan ss -ltn | grep -q :5201"); }))
    throw std::runtime_error("iperf3 did not listen");
  // The first second is omitted, so the burst at the start does not count towards the three
  // seconds measured.
  const std::string report = Shell(
      on + vosk::Format("timeout 30 iperf3 --json --omit 1 --time 3 --length 4K --client %s %s",
                        kLanHost, direction == VPN_TRAN_UPLOAD ? "" : "--reverse"));
  // Bits per second over 8000 are kilobytes per second: 8,000,000 gives 1000.
  return ParseJson(report).value()["end"]["sum_received"]["bits_per_second"].asDouble() / 8000;
}

void ExpectRate(const std::string& on, VPNTranType direction, double limit) {
  double rate = 0;
  // Measures up to three times and stops at the first rate within a tenth of the limit. For 1000,
  // a rate of 1080 ends the loop and 1150 leads to another try; the last rate is the one judged.
  for (int i = 0; i < 3 && std::abs(rate - limit) > 0.1 * limit; ++i)
    rate = MeasureRate(on, direction);
  printf("limit %.0f, direction %d: %.0f kB/s\n", limit, direction, rate);
  EXPECT_NEAR(rate, limit, 0.1 * limit) << "direction " << direction;
}

namespace {

// Where the first client's upload and download classes stand.
constexpr int kUploadClass = 509;
constexpr int kDownloadClass = 510;
constexpr const char* kUplinks[] = {"eth0", "br0", "lo"};

}  // namespace

// True only when the upload class stands on all three uplinks and the download class on the
// tunnel. ShapedBytes relies on exactly these, as its at() throws for a missing class.
bool HasUserClasses(const std::string& tunnel) {
  return std::ranges::all_of(
             kUplinks,
             [](const char* uplink) { return UserClasses(uplink).contains(kUploadClass); }) &&
         UserClasses(tunnel).contains(kDownloadClass);
}

std::pair<uint64_t, uint64_t> ShapedBytes(const std::string& tunnel) {
  uint64_t upload = 0;
  // Upload may leave by any uplink, so the counters are added: 100 on eth0 and 200 on br0 make
  // 300.
  for (const char* uplink : kUplinks) upload += UserClasses(uplink).at(kUploadClass).bytes;
  return {upload, UserClasses(tunnel).at(kDownloadClass).bytes};
}

std::string KernelBytes(const std::string& tunnel) {
  const auto [upload, download] = ShapedBytes(tunnel);
  return vosk::Format("%lu|%lu", upload, download);
}

Lines StoredBytes(const Lines& tables) {
  Lines sums;
  for (const std::string& table : tables) {
    // A sum without GROUP BY yields one row even for an empty table, so at(0) finds it.
    sums.push_back(Query("SELECT sum(upload), sum(download) FROM " + table).at(0));
  }
  return sums;
}

bool StoredBytesReachTheKernels(const std::string& tunnel) {
  // Samples anew on each try and reads the kernel's counters afresh, as both sides can still move.
  // Lines(2, ...) is the same text twice: both tables must add up to the kernel's totals.
  return Eventually([&] {
    RequestSampling();
    return StoredBytes({"traffic_data", "traffic_protocol_data"}) == Lines(2, KernelBytes(tunnel));
  });
}

void AddPlainClients() {
  Shell(R"sh(
    ip netns add clients
    ip link add tun0 up type veth peer name eth0 netns clients
    ip address add 10.9.0.1/24 dev tun0
    ip -netns clients -batch - <<EOF
link set lo up
link set eth0 up
address add 10.9.0.2/24 dev eth0
route add local 10.8.0.0/24 dev lo
route add default via 10.9.0.1
EOF
    ip route add 10.8.0.0/24 via 10.9.0.2)sh");
  VPNConf settings("openvpn");
  settings.SetFlag("enable", true);
  settings.Save();
}

void MoveKilobytes(const std::string& client, int count) {
  // A payload of 958 bytes plus 8 of ICMP, 20 of IPv4 and 14 of Ethernet header makes 1000, so a
  // count of 50 moves 50 kB each way.
  Shell(vosk::Format("ip netns exec clients ping -q -f -c %d -W 10 -s 958 -I %s 192.168.1.10",
                     count, client.c_str()));
}

void Unblock() { Query("DELETE FROM block_address_target; DELETE FROM block_address_info"); }

void GiveTheDeviceMoreAddresses() {
  // Meant for one call per device: ip refuses to add an address that is already there, and the
  // hosts lines would be appended again.
  Shell(R"sh(
    ip -6 address add 2001:db8:1::1/64 dev br0 nodad
    ip tuntap add tun77 mode tun
    ip address add 10.77.0.1 peer 10.77.0.2 dev tun77
    ip link set tun77 up
    cat >>/etc/hosts <<EOF
192.168.1.20 desk.lan
192.168.2.20 other.lan
192.168.1.1 router.lan
2001:db8:1::1 router6.lan
EOF)sh");
}

}  // namespace VOSK::Tunvex::test
