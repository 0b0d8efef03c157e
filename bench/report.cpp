// The monthly report with every service on: twelve months of hourly rows stored against the five
// that it shows.

#include <stdexcept>

#include "histories.h"
#include "platform/trafficreport/report_plugin.h"
#include "support/report_settings.h"
#include "utils/local_time.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr time_t kEnd = 1767225600;  // 2026-01-01 00:00 UTC
constexpr int kUsers = 50;
constexpr int kConnectionsPerHour = 20;
constexpr int kRuns = 9;

// Each connection lasts an hour, and each of the web portal's visits one target.
void StoreMonths(int months) {
  // The series stops at kEnd - 1, so the last row is that of the final hour and none falls on kEnd
  // itself. Of the 20 connections in an hour, numbers 7 and 14 get service 8 and the others their
  // remainder by 7, from 1 to 6. The user moves on by one each hour, so within 50 hours each
  // service has met all 50 users. The last two inserts read the connections and must follow them.
  test::Query(vosk::Format(
      "BEGIN; CREATE TEMP TABLE hours AS SELECT value AS hour FROM generate_series(%ld, %ld, 3600);"
      "INSERT INTO traffic_protocol_data_report SELECT pid, 3600, 1000, 9000, 3, hour "
      "FROM hours, protocol WHERE pid NOT IN (0, 7, 9);"
      "INSERT INTO traffic_s2s_data_report SELECT %d, 3600, 1000, 9000, hour FROM hours;"
      "INSERT INTO connectivity SELECT NULL, %d + (hour / 3600 + value) %% %d, 'user', "
      "iif(value %% 7 = 0, 8, value %% 7), '10.0.0.' || value, '192.0.2.7', hour, hour + 3599, 0 "
      "FROM hours CROSS JOIN generate_series(1, %d);"
      "INSERT INTO traffic_data_report SELECT cid, 3600, 100, 900, time_start FROM connectivity;"
      "INSERT INTO connectivity_webportal SELECT cid, 'site' || (cid %% 9), time_start, time_stop "
      "FROM connectivity WHERE pid = 6; COMMIT",
      AddMonths(kEnd, -months), kEnd - 1, test::kReportTunnel, kFirstAid, kUsers,
      kConnectionsPerHour));
}

// Asks for the single month before kEnd, in milliseconds, whichever history is in place. The two
// timings thus differ only by the older rows that lie beside the ones reported.
void MakeMonthlyReport() {
  using namespace vosk::trafficreport;
  const ReportPlugin::Generator generator = ReportPlugin(test::kReportLibrary).CreateGenerator();
  generator->Execute({static_cast<uint64_t>(AddMonths(kEnd, -1)) * 1000, kEnd * 1000,
                      ReportIntervalType::MONTHLY});
  // Every user has RDP connections in the month, so a shorter list means that the report did not
  // read the stored rows, and its time would be worthless.
  if (generator->Get()->document["rdp"]["top_users"].size() != kUsers) {
    throw std::runtime_error("The report lacks users");
  }
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() {
  using namespace VOSK::Tunvex;
  // Settings and users go in before Histories copies the database, so that both copies have them.
  // The long copy then gets 12 months and the short one 5.
  test::EnableAllReportSections();
  bench::AddUsers(bench::kUsers);
  bench::Histories(12, 5, bench::StoreMonths)
      .Compare("report", bench::kRuns, bench::MakeMonthlyReport);
}
