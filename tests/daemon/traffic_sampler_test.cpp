#include "daemon/traffic_sampler.h"

#include "include/paths.h"
#include "platform/base/text.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/traffic_control.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr char kAlice[] = "10.8.0.2";
constexpr char kBob[] = "10.8.0.3";
constexpr char kIpsec[] = "/usr/sbin/ipsec";

// Alice and bob are online from time 1000.
class Sampler : public testing::Test {
 protected:
  Sampler() {
    BootNetwork();
    AddPlainClients();
    ReplaceProgram(kIpsec, "cat /run/trafficstatus");
    SetTunnels({});
    Restart();
    alice = AddConnection("alice", TUNVEX_VPN_OPENVPN, kAlice);
    AddConnection("bob", TUNVEX_VPN_OPENVPN, kBob);
    tc->AddUser("alice", kAlice, kOpenVpn, "tun0");
    tc->AddUser("bob", kBob, kOpenVpn, "tun0");
  }

  void Restart() {
    sampler.reset();
    sampler.emplace(tc.emplace());
  }

  void SampleLater() {
    clock.Advance(10s);
    sampler->Sample();
  }

  // Each is a serial number and the bytes sent; a tenth as many came in.
  static void SetTunnels(const std::vector<std::pair<int, int>>& associations) {
    std::string status;
    for (const auto& [serial, bytes] : associations) {
      status += "006 #" + std::to_string(serial) +
                ": \"tunnel4/1x1\", type=ESP, add_time=0, inBytes=" + std::to_string(bytes / 10) +
                ", outBytes=" + std::to_string(bytes) + ", id='x'\n";
    }
    WriteText("/run/trafficstatus", status);
  }

  // In kilobytes, for alice, bob and the service.
  static Lines Stored() {
    return Query(
        "SELECT sum(upload + download) / 2000.0 FROM traffic_data GROUP BY cid;"
        "SELECT sum(upload + download) / 2000.0 FROM traffic_protocol_data");
  }

  FakeClock clock{1000};
  std::optional<TC> tc;
  std::optional<TrafficSampler> sampler;
  CntDbHelper::Conf alice;
};

TEST_F(Sampler, ALeavingClientTakesNoBytesAlongAndAddsNone) {
  MoveKilobytes(kAlice, 2);
  MoveKilobytes(kBob, 5);
  SampleLater();
  MoveKilobytes(kAlice, 1);
  tc->DelUser("alice", kAlice, kOpenVpn);
  CntDbHelper::UpdateCnt(alice);
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("3.0", "5.0", "8.0"));
  EXPECT_THAT(
      Query("SELECT pid, time, period, upload, download, online_user FROM traffic_protocol_data"),
      ElementsAre("2|1010|10|7000|7000|2", "2|1010|1|1000|1000|2", "2|1020|10|0|0|1"));
}

TEST_F(Sampler, WhatOneSamplingCannotStoreTheNextDoes) {
  SampleLater();
  MoveKilobytes(kAlice, 1);
  sampler->Sample();
  EXPECT_THAT(Query("SELECT count(*) FROM traffic_data"), ElementsAre("2"));

  SetTunnels({{1, 100}});
  const std::pair<std::string, std::string> faults[] = {
      {"sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'ALTER TABLE traffic_s2s_data RENAME TO away'",
       "sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'ALTER TABLE away RENAME TO traffic_s2s_data'"},
      {"mv /sbin/tc /sbin/tc.away; cp /bin/false /sbin/tc", "mv /sbin/tc.away /sbin/tc"}};
  for (const auto& [damage, repair] : faults) {
    Shell(damage);
    EXPECT_THROW(SampleLater(), TunvexException) << damage;
    Shell(repair);
    EXPECT_THAT(Stored(), ElementsAre("0.0", "0.0", "0.0")) << damage;
  }
  Restart();
  SampleLater();
  EXPECT_THAT(Query("SELECT period, upload FROM traffic_protocol_data"),
              ElementsAre("10|0", "30|1000"));

  // Only the tunnels wait for the IPsec daemon.
  MoveKilobytes(kAlice, 1);
  SetTunnels({{1, 150}});
  Shell("chmod -x /usr/sbin/ipsec");
  EXPECT_THROW(SampleLater(), TunvexException);
  Shell("chmod +x /usr/sbin/ipsec");
  EXPECT_THAT(Stored(), ElementsAre("2.0", "0.0", "2.0"));
  SampleLater();
  EXPECT_THAT(Query("SELECT upload, download FROM traffic_s2s_data"),
              ElementsAre("100|10", "50|5"));
}

TEST_F(Sampler, ARestartRepeatsNothing) {
  MoveKilobytes(kAlice, 2);
  SetTunnels({{1, 100}});
  SampleLater();
  MoveKilobytes(kAlice, 1);
  Restart();
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("3.0", "0.0", "3.0"));

  WriteText("/run/tunvexd.counters", "damaged");
  Restart();
  MoveKilobytes(kBob, 1);
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("3.0", "1.0", "4.0"));
  EXPECT_THAT(Query("SELECT sum(upload) FROM traffic_s2s_data"), ElementsAre("100"));
}

// The daemon writes the next baseline, stores the samples and notes its reading in one
// transaction, then makes it the baseline. Its successor sees each stop as one of these.
TEST_F(Sampler, AStopAtAnyStepOfASamplingLosesAndRepeatsNothing) {
  constexpr char kBaseline[] = "/run/tunvexd.counters";
  constexpr char kNext[] = "/run/tunvexd.counters.next";
  MoveKilobytes(kAlice, 2);
  SampleLater();

  // Before the commit: the database never got the next reading.
  MoveKilobytes(kAlice, 1);
  WriteText(kNext, "7 1015\nclass/tun0/510 999999\n");
  Restart();
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("3.0", "0.0", "3.0"));

  // After it: the baseline is still the one before.
  const std::string before = ReadText(kBaseline);
  MoveKilobytes(kAlice, 1);
  SampleLater();
  WriteText(kNext, ReadText(kBaseline));
  WriteText(kBaseline, before);
  MoveKilobytes(kBob, 1);
  Restart();
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("4.0", "1.0", "5.0"));
}

TEST_F(Sampler, AMarksNewOwnerStartsFromZero) {
  MoveKilobytes(kAlice, 2);
  MoveKilobytes(kBob, 1);
  SampleLater();
  MoveKilobytes(kBob, 1);
  CntDbHelper::UpdateCnt(alice);
  tc->RebuildTCRule();
  MoveKilobytes(kBob, 4);  // on alice's marks, and more than she had
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("2.0", "6.0", "8.0"));

  // The same when the tables were lost, even if the daemon that regenerated them is gone too.
  WriteText(TUNVEX_ETC "/vosktc/mark.json", "");
  Restart();
  Restart();
  SampleLater();
  tc->AddUser("bob", kBob, kOpenVpn, "tun0");
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("2.0", "6.0", "8.0"));
}

// The old classes are read for the last time once the rebuild has worked the new ones out.
TEST_F(Sampler, BytesMovedWhileARebuildGathersItsClientsAreKept) {
  MoveKilobytes(kAlice, 1);
  SampleLater();
  // Bob's L2TP link is looked for in the gathering, and alice's traffic goes on meanwhile.
  AddConnection("bob", TUNVEX_VPN_L2TP, "172.21.0.9");
  ReplaceProgram(kIfconfig, vosk::Format("ip netns exec clients ping -q -f -c 2 -W 10 -s 958 "
                                         "-I %s %s >/dev/null",
                                         kAlice, kLanHost));
  tc->RebuildTCRule();
  EXPECT_EQ(CallsOf(kIfconfig).size(), 1);
  SampleLater();
  EXPECT_THAT(Stored(), ElementsAre("3.0", "0.0", "3.0"));
}

TEST_F(Sampler, ATunnelsBytesSurviveARekeying) {
  const std::vector<std::pair<int, int>> readings[] = {
      {{1, 100}, {2, 500}}, {{2, 600}, {3, 10}}, {}, {{2, 700}}, {{2, 30}}};
  for (const auto& associations : readings) {
    SetTunnels(associations);
    SampleLater();
  }
  EXPECT_THAT(Query("SELECT tid, upload, download FROM traffic_s2s_data"),
              ElementsAre("4|600|60", "4|110|11", "4|700|70", "4|30|3"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
