// What the system does all day, with 200 clients online: on a history of a million samples against
// one of a hundred thousand, with connections in proportion.

#include <stdexcept>

#include "daemon/traffic_sampler.h"
#include "histories.h"
#include "online_clients.h"
#include "report/report_db_helper.h"
#include "support/fake_clock.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr time_t kNow = 1800000000 + 3000;  // ten minutes before the hour ends
constexpr int kUsers = 10;
constexpr int kSamplesPerConnection = 20;
constexpr int kRuns = 21;

// Back from now at a steady rate, so that the hours to be summed are alike in both histories: a
// connection ends every ten seconds, and is sampled as often.
void StoreSamples(int samples) {
  test::Query(vosk::Format(
      "BEGIN; CREATE TEMP TABLE ticks AS SELECT %ld - 10 * value AS tick "
      "FROM generate_series(1, %d) ORDER BY 1;"
      "INSERT INTO connectivity SELECT NULL, %d + tick / 10 %% %d, 'user', 2, "
      "'10.8.0.' || (tick / 10 %% 250), '192.0.2.7', tick - 200, tick, 0 FROM ticks;"
      "INSERT INTO traffic_data SELECT cid, 10, 100, 900, time_stop - 10 * value FROM connectivity "
      "CROSS JOIN generate_series(1, %d) WHERE time_stop < %ld;"
      "INSERT INTO traffic_protocol_data SELECT 2, 10, 2000, 18000, 20, tick FROM ticks;"
      "INSERT INTO traffic_s2s_data SELECT 1, 10, 100, 900, tick FROM ticks;"
      "INSERT INTO traffic_data_report SELECT cid, 3600, SUM(upload), SUM(download), "
      "time - time %% 3600 AS hour FROM traffic_data GROUP BY hour, cid; COMMIT",
      kNow, samples / kSamplesPerConnection, kFirstAid, kUsers, kSamplesPerConnection, kNow));
}

void Require(bool done, const char* failure) {
  if (!done) throw std::runtime_error(failure);
}

// In each of the three forms that a listing has.
void ListOnlineUsers() {
  CntDbHelper::SearchCond online;
  online.online = 1;
  std::vector<CntDbHelper::Conf> connections;
  std::vector<CntDbHelper::UidAggrConf> users;
  CntDbHelper::ListCnt(connections, online);
  CntDbHelper::ListCntWithTraffic(connections, online);
  CntDbHelper::ListUidAggrCnt(users, online);
  Require(connections.size() == OnlineClients::kCount, "The listing lacks clients");
}

void Run() {
  // The clients' classes outlive the daemon, whose timers must not meet the databases in mid-swap.
  { const OnlineClients clients; }
  AddUsers(kUsers);
  test::FakeClock clock(kNow);
  TC tc;
  TrafficSampler sampler(tc);
  Require(tc.ReadCounters().size() >= OnlineClients::kCount, "The clients have no classes");

  const Histories histories(1000000, 100000, StoreSamples);
  histories.Compare("history-online", kRuns, ListOnlineUsers);
  histories.Compare("history-sampling", kRuns, [&] {
    clock.Advance(std::chrono::seconds(10));
    sampler.Sample();
  });
  histories.Compare("history-summary", kRuns, ReportDbHelper::SampleLastHourReportData);
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
