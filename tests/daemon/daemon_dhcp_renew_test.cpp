#include <csignal>

#include "daemon/daemon_dhcp.h"
#include "daemon/lease_file.h"
#include "include/paths.h"
#include "platform/base/ipv4.h"
#include "support/fake_clock.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "utils/file_utils.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kRangeFile[] = "/etc/dhcpd/dhcpd-vbr3-vbr30.conf";
constexpr char kServerLeases[] = "/etc/dhcpd/dhcpd.conf.leases";
// Seven eighths of the pool's day-long leases.
constexpr std::chrono::seconds kInterval{75600};

std::string AddressOf(const DhcpLease& lease) { return vosk::FormatIPv4(lease.client_ip); }

// dnsmasq's time cannot be driven, so ours begins well in its past.
class LeaseRenewal : public testing::Test {
 protected:
  LeaseRenewal() {
    BootNetwork();
    clock.real_pause = 100ms;
  }

  DhcpLease Acquire(uint8_t host, TUNVEX_VPN_TYPE type = TUNVEX_VPN_L2TP) {
    Dhcp dhcp = tables.ClientFor({.vpn_type = static_cast<uint32_t>(type),
                                  .server_ip = *vosk::ParseIPv4("172.21.0.1"),
                                  .mac = {2, 0, 0, 0, 9, host}});
    clock.real_pause = 30s;
    dhcp.AcquireIP();
    clock.real_pause = 100ms;
    DhcpLease lease = dhcp.GetDHCPLease();
    lease.vpn_type = type;
    tables.Store(lease);
    EXPECT_TRUE(BecomesLeased(AddressOf(lease)));
    return lease;
  }

  void PassAfter(std::chrono::seconds time) {
    clock.Advance(time);
    RenewDueLeases(tables);
  }

  int64_t DueTimeOf(const DhcpLease& lease) {
    return tables.Find(lease.client_ip).value().rebind_time;
  }

  static bool GetsAcks(const DhcpLease& lease, int count) {
    const std::string acks =
        "grep -c 'DHCPACK(vbr3) " + AddressOf(lease) + " ' /var/log/messages || true";
    return Eventually([&] { return Shell(acks) == std::to_string(count); });
  }

  FakeClock clock{time(nullptr) - 30 * 86400};
  LeaseTables tables;
};

TEST_F(LeaseRenewal, GoesOnForAddressesThatAreTheDevicesOwnOrRoutedIntoATunnel) {
  Shell("echo 1 >/proc/sys/net/ipv4/conf/all/rp_filter");
  const DhcpLease server = Acquire(1);
  const DhcpLease client = Acquire(2);
  AddPppLink("ppp100", AddressOf(server), AddressOf(client));

  PassAfter(kInterval);
  EXPECT_EQ(DueTimeOf(client), client.rebind_time);
  clock.Advance(1s);
  for (int renewals = 1; renewals <= 4; ++renewals) {
    RenewDueLeases(tables);
    for (const DhcpLease& lease : {server, client}) {
      EXPECT_EQ(DueTimeOf(lease), lease.rebind_time + renewals * kInterval.count());
      ASSERT_TRUE(GetsAcks(lease, 1 + renewals));
    }
    clock.Advance(kInterval);
  }
}

TEST_F(LeaseRenewal, EndsExactlyTheClientsWhoseLeasesTheServerDropped) {
  const DhcpLease kept = Acquire(1);
  const DhcpLease lost = Acquire(2);
  const DhcpLease lost_pptp = Acquire(3, TUNVEX_VPN_PPTP);
  const DhcpLease lost_ssl = Acquire(4, TUNVEX_VPN_SSL);
  const std::string local = L2TPServer().server_ip;
  for (const DhcpLease& lease : {kept, lost, lost_pptp, lost_ssl}) {
    AddPppLink("ppp" + std::to_string(lease.mac[5]), "10.0.0.1", AddressOf(lease));
  }
  FakePppd kept_pppd(local, AddressOf(kept));
  FakePppd lost_pppd(local, AddressOf(lost));
  ReplaceProgram(TUNVEX_TARGET "/bin/accel-cmd");
  Shell("dhcpd=/usr/vosk/share/services/dhcpd; $dhcpd stop; sed -i '/:09:01 /!d' " +
        std::string(kServerLeases) + "; $dhcpd reload");

  PassAfter(kInterval + 1s);
  EXPECT_EQ(lost_pppd.Wait(), 128 + SIGTERM);
  EXPECT_TRUE(kept_pppd.Running());
  EXPECT_EQ(CallsOf(TUNVEX_TARGET "/bin/accel-cmd"),
            Lines{"terminate ip " + AddressOf(lost_pptp) + " hard"});
  for (const DhcpLease& lease : {kept, lost, lost_pptp, lost_ssl}) {
    EXPECT_EQ(tables.Find(lease.client_ip).has_value(), lease == kept);
  }
}

TEST_F(LeaseRenewal, LooksAgainAtALeaseFileThatIsBeingRewritten) {
  const DhcpLease lease = Acquire(1);
  Shell("/usr/vosk/share/services/dhcpd stop");
  const std::string whole = ReadText(kServerLeases);
  WriteText(kServerLeases, "");
  clock.on_sleep = [&] { WriteText(kServerLeases, whole); };
  PassAfter(kInterval + 1s);
  EXPECT_EQ(DueTimeOf(lease), lease.rebind_time + kInterval.count());
}

TEST_F(LeaseRenewal, TakesTheLeasesOwnLengthWhenTheRangeFileHasNoUsableOne) {
  const DhcpLease lease = Acquire(1);
  const std::pair<std::string, int64_t> cases[] = {{"dhcp-range=a,b,c,800", 700},
                                                   {"dhcp-range=a,b,c", kInterval.count()},
                                                   {"dhcp-range=a,b,c,1", kInterval.count()},
                                                   {"", kInterval.count()}};
  for (const auto& [line, step] : cases) {
    WriteText(kRangeFile, line);
    const int64_t due = DueTimeOf(lease);
    PassAfter(std::chrono::seconds(due + 1 - clock.Now()));
    EXPECT_EQ(DueTimeOf(lease), due + step) << line;
  }
}

TEST_F(LeaseRenewal, CountsOnlyTheLatestLeaseOfAnAddress) {
  Acquire(1);
  clock.Advance(1h);
  const DhcpLease again = Acquire(1);
  PassAfter(kInterval);
  EXPECT_EQ(DueTimeOf(again), again.rebind_time);
}

TEST_F(LeaseRenewal, TriesAFailedLeaseAgainAndRenewsTheOthersMeanwhile) {
  const DhcpLease failing = Acquire(1, TUNVEX_VPN_PPTP);
  clock.Advance(1s);
  const DhcpLease other = Acquire(2);
  Shell("sed -i 's/^\\[pptp/[away/' " TUNVEX_ETC "/vosktunvex.conf");
  PassAfter(kInterval + 1s);
  EXPECT_GT(DueTimeOf(other), other.rebind_time);
  EXPECT_EQ(DueTimeOf(failing), failing.rebind_time);

  Shell("sed -i 's/^\\[away/[pptp/' " TUNVEX_ETC "/vosktunvex.conf");
  PassAfter(10s);
  EXPECT_TRUE(GetsAcks(failing, 2));
}

TEST_F(LeaseRenewal, CoversALeaseTakenOverFromTheLastRun) {
  const DhcpLease lease = Acquire(1);
  tables.Erase(lease.client_ip);
  WriteLeaseFileEntry(lease);
  AddConnection("alice", TUNVEX_VPN_L2TP, AddressOf(lease));

  LeaseServer(tables).RecoverLeases();
  PassAfter(10s);
  EXPECT_TRUE(GetsAcks(lease, 2));
  EXPECT_GT(DueTimeOf(lease), clock.Now());
}

}  // namespace
}  // namespace VOSK::Tunvex::test
