/*
 * Drives the traffic report from two sides: through the plug-in, whose generator runs a job in the
 * background and is polled, awaited or cancelled, and directly through ReportDataGeneratorImpl,
 * where the document's content and the time arithmetic are checked. Settings, database rows and
 * the fake clock are shared state that the job reads while it runs, so they are prepared before
 * Execute is called. A job's failure does not surface at Execute but later, from Get or Cancel,
 * and in the log.
 */
#include "include/paths.h"
#include "platform/trafficreport/date.h"
#include "platform/trafficreport/report_plugin.h"
#include "report/report_data_generator_impl.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/report_settings.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/log_db_helper.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace vosk::trafficreport;

// Divisible by 3600, so an hour begins exactly here in zones with a whole-hour offset, and a row
// stamped 1800000001 lies one second into the running hour.
constexpr time_t kNow = 1800000000;
// The bounds are in milliseconds, while the clock and the database rows count seconds.
constexpr ReportDataGeneratorParam kToday = {(kNow - 7200) * 1000, (kNow + 7200) * 1000};

// The ReportPlugin is a temporary that is gone after its statement, so the generator has to work
// without the object that created it.
ReportPlugin::Generator Start(const ReportDataGeneratorParam& param) {
  ReportPlugin::Generator generator = ReportPlugin(kReportLibrary).CreateGenerator();
  generator->Execute(param);
  return generator;
}

TEST(ThreadedReportJob, IsWatchedWhileItRuns) {
  EnableAllReportSections();
  const FakeClock clock(kNow);
  Query("INSERT INTO traffic_protocol_data VALUES (8, 10, 5, 6, 1, 1800000001)");
  const ReportPlugin::Generator generator = Start(kToday);
  // The leading 0 keeps back() valid while no progress has been taken yet.
  std::vector<int> seen = {0};
  ASSERT_TRUE(Eventually([&] {
    if (const std::optional<int> progress = generator->TakeProgress()) seen.push_back(*progress);
    return seen.back() == 100;
  }));
  // Polling may miss steps, so the order is checked and not the exact values.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  const Json::Value document = generator->Get()->document;
  EXPECT_EQ(document.getMemberNames(), (Lines{"all", "l2tp", "logs", "openvpn", "pptp", "rdp",
                                              "s2s", "sslvpn", "sstp", "webvpn"}));
  EXPECT_EQ(document["webvpn"].getMemberNames(),
            (Lines{"daily", "hourly", "summary", "top_domains", "top_users"}));
  // The hour that is still running.
  EXPECT_EQ(document["rdp"]["summary"]["most_active_traffic"].asUInt64(), 11);
  EXPECT_FAILS(generator->Execute(kToday), ReportException, "job is executed already");
}

TEST(ThreadedReportJob, RunsToItsEndWhenDestroyedMidway) {
  // Holds the job at its first step until its destruction has begun.
  struct : FakeClock {
    // If the message never comes, the expectation fails but the time is still returned, so the job
    // goes on instead of hanging the test.
    time_t Now() override {
      EXPECT_TRUE(Eventually([] { return Logged("Job is still running. Try to cancel it."); }));
      return kNow;
    }
  } clock;
  // Its last step but one then fails, which shows how far it came.
  Shell(std::string("sed -i 's/^\\[ipsec/[gone/' ") + kSettingsFile);
  // The destructor has to wait for the job's end: the log is read right after it, without polling.
  Start(kToday).reset();
  EXPECT_TRUE(Logged("ipsec"));
  EXPECT_TRUE(Logged("An exception is caught while job is canceled."));
}

TEST(ThreadedReportJob, ReportsItsFailures) {
  const ReportPlugin::Generator hourly = Start({0, 0, ReportIntervalType::HOURLY});
  EXPECT_FAILS(hourly->Get(), ReportException,
               "report/report_data_generator_impl:415 Invalid interval: hourly");
  // Progress made before the failure can still be taken, but once: the second call finds nothing
  // new.
  EXPECT_EQ(hourly->TakeProgress(), 10);
  EXPECT_EQ(hourly->TakeProgress(), std::nullopt);

  unlink(kDatabaseFile);
  EXPECT_FAILS(Start(kToday)->Cancel(), ReportException, "Failed to open db");
  EXPECT_FAILS(ReportPlugin(kReportLibrary).CreateGenerator()->Cancel(), ReportException,
               "job is not executed yet");
  // The maths library loads, so what fails is the lookup of the entry point.
  EXPECT_FAILS(ReportPlugin("libm.so.6"), ReportException,
               "Not a report plug-in: no CreateDataGenerator");
}

TEST(ThreadedReportJob, TellsTheHostTheLoggedReasonOfAFailure) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("sed -i 's/^\\[ipsec/[gone/' ") + kSettingsFile,
       "Failed to get key [enable] in [ipsec] of [" + std::string(kSettingsFile) + "]"},
      {std::string("rm ") + kRemoteDesktopSettings,
       "Failed to get key [enable] in [" + std::string(kRemoteDesktopSettings) + "]"},
  };
  // The faults add up, as nothing is restored between rounds. The second reason appears although
  // [ipsec] is still gone, because the remote desktop settings are read earlier.
  for (const auto& [fault, reason] : cases) {
    Shell(fault);
    try {
      Start(kToday)->Get();
      ADD_FAILURE() << fault;
    } catch (const ReportException& error) {
      EXPECT_THAT(error.what(), testing::MatchesRegex("[a-z_/]+\\.cpp:[0-9]+ .*")) << fault;
      EXPECT_THAT(error.what(), testing::EndsWith(reason)) << fault;
      EXPECT_TRUE(Logged(error.what())) << fault;
    }
  }
}

TEST(ReportGenerator, ShowsWhatIsEnabledAndTheNewestLogs) {
  FileUtils::FileSetSection(kSettingsFile, "sstp", "enable", "yes please");
  LogDbHelper::AddLog(7, "admin", LogDbHelper::LEVEL_WARNING, TUNVEX_ADMIN_LOG_BLOCK_LIST,
                      TUNVEX_MSG_MISC, "edited");
  // One more than the 50 that are reported. The newest comes first, so the entry of time 1 drops
  // out. Times this small also show that the logs are not limited to the requested range.
  for (long time = 1; time <= 51; ++time) {
    LogDbHelper::AddLog(time, "bob", LogDbHelper::LEVEL_INFO, TUNVEX_VPN_SSTP, TUNVEX_MSG_MISC,
                        "m");
  }
  const Json::Value document = ReportDataGeneratorImpl().DoInBackground(kToday)->document;
  EXPECT_EQ(document.getMemberNames(), (Lines{"all", "logs", "sstp"}));
  EXPECT_EQ(WriteJson(document["logs"]["admin"]),
            R"([{"category":"Block List","level":1,"message":"Misc message: edited",)"
            R"("time":"7","user":"admin"}])");
  EXPECT_EQ(document["logs"]["user"].size(), 50);
  EXPECT_EQ(WriteJson(document["logs"]["user"][0]),
            R"({"level":0,"message":"Misc message: m","protocol":"tunvex-sstp",)"
            R"("time":"51","user":"bob"})");
}

TEST(ReportGenerator, SummarisesOnlyWholeItems) {
  Json::Value series;
  for (const uint64_t start : {0, 10, 20, 30}) {
    Json::Value& item = series.append(Json::objectValue);
    item["start_date"] = Date{start}.ToString();
    item["end_date"] = Date{start + 9}.ToString();
    item["traffic"]["bytes"]["send"] = 5;
  }
  ReportDataGeneratorImpl generator;
  // The items are 0-9, 10-19, 20-29 and 30-39. The first starts before 1 and the last ends on the
  // range's own end, so two remain: 5 + 5 = 10. They tie as most active, and the earlier wins.
  const Json::Value summary = generator.GetStatisticsSummary(1, 39, series);
  EXPECT_EQ(summary["total_traffic"]["bytes"]["send"].asUInt64(), 10);
  EXPECT_EQ(summary["most_active_time"], series[1]["start_date"]);
  // No item fits in 1 to 19, and the averages must then be 0 instead of a division by zero.
  EXPECT_EQ(WriteJson(generator.GetStatisticsSummary(1, 19, series)["average_traffic"]),
            R"({"bytes":{"receive":0,"send":0},"packets":{"receive":0,"send":0},"sessions":0})");

  for (const char* text : {"", "2025-03-30T01:00:00.", "2025-03-30T01:00:00.000",
                           "2025-03-30T01:00:00.5+0100", "2025-03-30T01:00:00.000+0100 "}) {
    EXPECT_THROW(Date::Parse(text), ReportException) << text;
  }
}

// The hourly items are the summed rows' hours: where the clocks move by half an hour, an hour also
// begins at the change, so that no item holds a row and a half.
TEST(ReportGenerator, StepsHourlyAsTheSummedRowsDo) {
  // POSIX writes offsets with the sign reversed: -10:30 is ahead of UTC. Summer time starts on the
  // first Sunday of October.
  setenv("TZ", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1);
  ReportDataGeneratorImpl generator;
  // 2027-10-03, when the clocks go from 02:00 to 02:30.
  constexpr time_t kChange = 1822491000;   // 02:30 local, +11:00
  constexpr time_t kOne = kChange - 3600;  // 01:00 local, +10:30
  EXPECT_EQ(generator.GetNextTime(ReportDataGeneratorImpl::Interval::HOURLY, kOne), kChange);
  // From 02:31 the next full local hour is 03:00, half an hour after the change.
  EXPECT_EQ(generator.GetNextTime(ReportDataGeneratorImpl::Interval::HOURLY, kChange + 60),
            kChange + 1800);
  unsetenv("TZ");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
