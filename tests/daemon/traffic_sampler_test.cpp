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

// What a stop at each step of a sampling leaves: the database and the files in /run as they stood
// before it or after it, or in between.
enum class Stop { kWhileStaging, kBeforeTheCommit, kAfterTheCommit, kAfterTheRename };

class StoppedSampler : public Sampler {
 protected:
  static constexpr char kFiles[] = "/run/tunvexd.counters* " TUNVEX_ETC "/db/vosktunvex.db*";

  // Samples, then puts back what the stop would have left undone, and starts again.
  void SampleAndStop(Stop stop) {
    Shell(std::string("rm -rf /run/before; mkdir /run/before; cp -a ") + kFiles + " /run/before");
    SampleLater();
    const std::string next = ReadText("/run/tunvexd.counters");
    if (stop == Stop::kAfterTheRename) return Restart();
    if (stop != Stop::kAfterTheCommit) {
      Shell("rm -f " TUNVEX_ETC "/db/vosktunvex.db*; cp -a /run/before/*.db* " TUNVEX_ETC "/db");
    }
    Shell("rm -f /run/tunvexd.counters*; cp -a /run/before/tunvexd.counters* /run");
    if (stop == Stop::kWhileStaging) {
      WriteText("/run/tunvexd.counters.next.tmp.Xy12Zq", next.substr(0, next.size() / 2));
    } else {
      WriteText("/run/tunvexd.counters.next", next);
    }
    Restart();
  }

  void ExpectAllStored() {
    Restart();
    SampleLater();
    EXPECT_THAT(Stored(), ElementsAre(vosk::Format("%d.0", alice_kb), vosk::Format("%d.0", bob_kb),
                                      vosk::Format("%d.0", alice_kb + bob_kb)));
    EXPECT_FALSE(Succeeds("ls /run/tunvexd.counters*.tmp.*"));
  }

  void Move(const char* client, int kilobytes) {
    MoveKilobytes(client, kilobytes);
    (client == kAlice ? alice_kb : bob_kb) += kilobytes;
  }

  int alice_kb = 0;
  int bob_kb = 0;
};

TEST_F(StoppedSampler, AStopAtEveryStepOfTwoSamplingsInARowLosesAndRepeatsNothing) {
  constexpr Stop kStops[] = {Stop::kWhileStaging, Stop::kBeforeTheCommit, Stop::kAfterTheCommit,
                             Stop::kAfterTheRename};
  Move(kAlice, 1);
  Move(kBob, 1);
  SampleLater();
  for (const Stop first : kStops) {
    for (const Stop second : kStops) {
      SCOPED_TRACE(vosk::Format("stops %d, %d", static_cast<int>(first), static_cast<int>(second)));
      Move(kAlice, 1);
      SampleAndStop(first);
      Move(kBob, 1);
      SampleAndStop(second);
      ExpectAllStored();
    }
  }
}

// The restarted daemon's first sampling fails on the database, and it is stopped again.
TEST_F(StoppedSampler, AStopAfterTheCommitThenAFailedSamplingThenAStopLoseNothing) {
  Move(kAlice, 2);
  Move(kBob, 1);
  SampleLater();
  Move(kAlice, 1);
  SampleAndStop(Stop::kAfterTheCommit);
  Move(kBob, 2);
  Shell("sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'ALTER TABLE traffic_data RENAME TO away'");
  EXPECT_THROW(SampleLater(), TunvexException);
  Shell("sqlite3 " TUNVEX_ETC "/db/vosktunvex.db 'ALTER TABLE away RENAME TO traffic_data'");
  ExpectAllStored();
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
