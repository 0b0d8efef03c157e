#include <csignal>

#include "daemon/daemon_dhcp.h"
#include "daemon/lease_file.h"
#include "include/paths.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "support/fake_clock.h"
#include "support/leases.h"
#include "support/matchers.h"
#include "support/ppp.h"
#include "utils/file_utils.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::StartsWith;

constexpr char kRangeFile[] = "/etc/dhcpd/dhcpd-vbr3-vbr30.conf";
constexpr char kServerLeases[] = "/etc/dhcpd/dhcpd.conf.leases";
// Seven eighths of the pool's day-long leases.
constexpr std::chrono::seconds kInterval{75600};

constexpr char kDhcpServer[] = "/usr/vosk/share/services/dhcpd";

std::string AddressOf(const DhcpLease& lease) { return vosk::FormatIPv4(lease.client_ip); }

// Our clock is the DHCP server's. Time passes for a lease on both sides at once instead: its times
// move back, in our tables and in the server's file.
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
    acquired_.push_back(lease.client_ip);
    EXPECT_TRUE(BecomesLeased(AddressOf(lease)));
    return lease;
  }

  // As if `time` had passed since the leases were taken or last renewed. The server reads its file
  // only when it starts.
  void Age(std::chrono::seconds time) {
    Shell(
        vosk::Format("%1$s stop; awk '$1 ~ /^[1-9][0-9]*$/ { $1 -= %2$ld } 1' %3$s >/tmp/aged; "
                     "cat /tmp/aged >%3$s; %1$s reload",
                     kDhcpServer, time.count(), kServerLeases));
    for (const uint32_t address : acquired_) {
      std::optional<DhcpLease> lease = tables.Find(address);
      if (!lease) continue;
      lease->renew_time -= time.count();
      lease->rebind_time -= time.count();
      tables.Store(*lease);
    }
  }

  int64_t DueTimeOf(const DhcpLease& lease) {
    return tables.Find(lease.client_ip).value().rebind_time;
  }

  // A kick is over when the pass is, but the process takes a moment to go.
  static bool IsKicked(FakePppd& pppd) {
    return Eventually([&] { return !pppd.Running(); }, 5s) && pppd.Wait() == 128 + SIGTERM;
  }

  static bool GetsAcks(const DhcpLease& lease, int count) {
    const std::string acks =
        "grep -c 'DHCPACK(vbr3) " + AddressOf(lease) + " ' /var/log/messages || true";
    return Eventually([&] { return Shell(acks) == std::to_string(count); });
  }

  FakeClock clock;
  LeaseTables tables;

 private:
  std::vector<uint32_t> acquired_;
};

TEST_F(LeaseRenewal, GoesOnForAddressesThatAreTheDevicesOwnOrRoutedIntoATunnel) {
  Shell("echo 1 >/proc/sys/net/ipv4/conf/all/rp_filter");
  const DhcpLease server = Acquire(1);
  const DhcpLease client = Acquire(2);
  AddPppLink("ppp100", AddressOf(server), AddressOf(client));

  RenewDueLeases(tables);
  EXPECT_EQ(DueTimeOf(client), client.rebind_time);
  for (int renewals = 1; renewals <= 4; ++renewals) {
    Age(kInterval + 1s);
    const int64_t due[] = {DueTimeOf(server), DueTimeOf(client)};
    RenewDueLeases(tables);
    EXPECT_EQ(DueTimeOf(server), due[0] + kInterval.count());
    EXPECT_EQ(DueTimeOf(client), due[1] + kInterval.count());
    for (const DhcpLease& lease : {server, client}) ASSERT_TRUE(GetsAcks(lease, 1 + renewals));
  }
}

// A lease that the server no longer has, or has given to another host, renews nothing, although
// the old end in its file lies beyond the rebind time.
TEST_F(LeaseRenewal, EndsExactlyTheClientsWhoseLeasesTheServerDroppedOrGaveAway) {
  const DhcpLease kept = Acquire(1);
  const DhcpLease lost = Acquire(2);
  const DhcpLease lost_pptp = Acquire(3, TUNVEX_VPN_PPTP);
  const DhcpLease lost_ssl = Acquire(4, TUNVEX_VPN_SSL);
  const DhcpLease taken = Acquire(5);
  const std::string local = L2TPServer().server_ip;
  for (const DhcpLease& lease : {kept, lost, lost_pptp, lost_ssl, taken}) {
    AddPppLink("ppp" + std::to_string(lease.mac[5]), "10.0.0.1", AddressOf(lease));
  }
  FakePppd kept_pppd(local, AddressOf(kept));
  FakePppd lost_pppd(local, AddressOf(lost));
  FakePppd taken_pppd(local, AddressOf(taken));
  ReplaceProgram(kAccelCmd, AccelCmdHoldingEveryAddress());
  Shell(
      vosk::Format("%1$s stop; sed -i -e '/:09:0[234] /d' -e 's/:09:05 /:09:55 /' %2$s; "
                   "%1$s reload",
                   kDhcpServer, kServerLeases));

  Age(kInterval + 1s);
  RenewDueLeases(tables);
  EXPECT_TRUE(IsKicked(lost_pppd));
  EXPECT_TRUE(IsKicked(taken_pppd));
  EXPECT_TRUE(kept_pppd.Running());
  EXPECT_THAT(CallsOf(kAccelCmd), ElementsAre(StartsWith("show sessions"),
                                              "terminate ip " + AddressOf(lost_pptp) + " hard"));
  for (const DhcpLease& lease : {kept, lost, lost_pptp, lost_ssl, taken}) {
    EXPECT_EQ(tables.Find(lease.client_ip).has_value(), lease == kept);
  }
  EXPECT_TRUE(
      Logged("The DHCP server holds no lease of " + AddressOf(taken) + " for 02:00:00:00:09:05"));
}

TEST_F(LeaseRenewal, EndsTheClientOfARebindThatNobodyAnswersInThatPass) {
  const DhcpLease lease = Acquire(1);
  AddPppLink("ppp1", "10.0.0.1", AddressOf(lease));
  FakePppd pppd(L2TPServer().server_ip, AddressOf(lease));
  Age(kInterval + 1s);
  Shell(vosk::Format("%s stop", kDhcpServer));

  RenewDueLeases(tables);
  EXPECT_TRUE(IsKicked(pppd));
  EXPECT_FALSE(tables.Find(lease.client_ip).has_value());
  EXPECT_TRUE(Logged("The DHCP server did not renew the lease of " + AddressOf(lease)));
}

TEST_F(LeaseRenewal, LooksAgainAtALeaseFileThatIsBeingRewritten) {
  const DhcpLease lease = Acquire(1);
  Age(kInterval + 1s);
  const int64_t due = DueTimeOf(lease);
  // In place, as the server writes it, which keeps the file open.
  Shell(vosk::Format("cp %1$s /tmp/whole; : >%1$s", kServerLeases));
  clock.on_sleep = [&] {
    Shell(vosk::Format("cat /tmp/whole >%s", kServerLeases));
    clock.on_sleep = nullptr;
  };
  RenewDueLeases(tables);
  EXPECT_EQ(DueTimeOf(lease), due + kInterval.count());
}

TEST_F(LeaseRenewal, TakesTheLeasesOwnLengthWhenTheRangeFileHasNoUsableOne) {
  const DhcpLease lease = Acquire(1);
  const std::string range = ReadText(kRangeFile);
  const std::pair<std::string, int64_t> cases[] = {{"dhcp-range=a,b,c,800", 700},
                                                   {"dhcp-range=a,b,c", kInterval.count()},
                                                   {"dhcp-range=a,b,c,1", kInterval.count()},
                                                   {"", kInterval.count()}};
  for (const auto& [line, step] : cases) {
    Age(std::chrono::seconds(DueTimeOf(lease) + 1 - clock.Now()));
    const int64_t due = DueTimeOf(lease);
    // The server reads it only when it starts.
    WriteText(kRangeFile, line);
    RenewDueLeases(tables);
    EXPECT_EQ(DueTimeOf(lease), due + step) << line;
    WriteText(kRangeFile, range);
  }
}

// No REBIND goes out, so our clock may run ahead of the server's.
TEST_F(LeaseRenewal, CountsOnlyTheLatestLeaseOfAnAddress) {
  Acquire(1);
  clock.Advance(1h);
  const DhcpLease again = Acquire(1);
  clock.Advance(kInterval);
  RenewDueLeases(tables);
  EXPECT_EQ(DueTimeOf(again), again.rebind_time);
  EXPECT_TRUE(GetsAcks(again, 2));
}

TEST_F(LeaseRenewal, TriesAFailedLeaseAgainAndRenewsTheOthersMeanwhile) {
  const DhcpLease failing = Acquire(1, TUNVEX_VPN_PPTP);
  const DhcpLease other = Acquire(2);
  Shell("sed -i 's/^\\[pptp/[away/' " TUNVEX_ETC "/vosktunvex.conf");
  Age(kInterval + 1s);
  const int64_t due = DueTimeOf(failing);
  RenewDueLeases(tables);
  EXPECT_GT(DueTimeOf(other), due);
  EXPECT_EQ(DueTimeOf(failing), due);

  Shell("sed -i 's/^\\[away/[pptp/' " TUNVEX_ETC "/vosktunvex.conf");
  clock.Advance(10s);
  RenewDueLeases(tables);
  EXPECT_TRUE(GetsAcks(failing, 2));
}

TEST_F(LeaseRenewal, CoversALeaseTakenOverFromTheLastRun) {
  const DhcpLease lease = Acquire(1);
  // The server's end must have room to move.
  Age(1h);
  tables.Erase(lease.client_ip);
  WriteLeaseFileEntry(lease);
  AddConnection("alice", TUNVEX_VPN_L2TP, AddressOf(lease));

  LeaseServer(tables).RecoverLeases();
  clock.Advance(10s);
  RenewDueLeases(tables);
  EXPECT_TRUE(GetsAcks(lease, 2));
  EXPECT_GT(DueTimeOf(lease), clock.Now());
}

}  // namespace
}  // namespace VOSK::Tunvex::test
