#include "platform/base/text.h"
#include "report/report_db_helper.h"
#include "support/device.h"
#include "support/matchers.h"
#include "support/report_settings.h"
#include "traffic/traffic_db_helper.h"
#include "utils/database.h"
#include "utils/file_utils.h"
#include "utils/json.h"

// The documents of a program that knows the library only through dlopen, against sums of the raw
// samples and a calendar of the test's own.
namespace VOSK::Tunvex::test {
namespace {

using Starts = std::vector<time_t>;

constexpr time_t kHour = 3600;

// The test's own calendar of a zone: its offsets in hours, and when summer time holds around the
// scenes.
struct Zone {
  const char* rule;
  int standard;
  int summer;
  time_t summer_begins;
  time_t summer_ends;
};

constexpr Zone kUtc = {"UTC0", 0, 0, 0, 0};
constexpr Zone kCentralEurope = {"CET-1CEST,M3.5.0,M10.5.0/3", 1, 2,
                                 1743296400,   // 2025-03-30 01:00 UTC
                                 1761440400};  // 2025-10-26 01:00 UTC

// Where the clocks skip midnight itself, so that the day of the change begins at 01:00.
constexpr Zone kChile = {"America/Santiago", -4, -3,
                         1757217600,   // 2025-09-07 04:00 UTC
                         1775358000};  // 2026-04-05 03:00 UTC

// A Sunday of 2025; in a zone with summer time, one on which the clocks change.
struct Scene {
  const char* name;
  const Zone* zone;
  int month;
  int day;
};

struct Sample {
  time_t time;
  int64_t upload;
  int64_t download;
};

class ReportDocument : public testing::TestWithParam<Scene> {
 protected:
  ReportDocument() {
    setenv("TZ", GetParam().zone->rule, 1);
    EnableAllReportSections();
    for (const char* idle : {"pptp", "l2tp", "sslvpn", "sstp"}) {
      FileUtils::FileSetSection(kSettingsFile, idle, "enable", "no");
    }
    AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.6");
    for (time_t time = Day(-160); time < Day(45); time += 149 * kHour + 7) Store(time);
    for (time_t time = Day(-1); time < Day(3); time += 5 * kHour + 11) Store(time);
    for (const time_t edge : {Day(-6), Day(0), Day(1), Month(0), Month(1), Month(2),
                              Local().summer_begins, Local().summer_ends}) {
      if (edge > 0) Store(edge - 1), Store(edge);  // UTC has no change
    }
  }

  // The web portal's traffic, which "all" adds to OpenVPN's, and the tunnel's are multiples of it.
  void Store(time_t time) {
    const auto [_, up, down] = samples_.emplace_back(Sample{time, time * 3, time % 1000});
    TrafficDbHelper::InsertSampling({{{1025, "10.8.0.6", 10, up, down, time}},
                                     {{TUNVEX_VPN_OPENVPN, 1, 10, up, down, time},
                                      {TUNVEX_VPN_WEBPORTAL, 1, 10, 2 * up, 2 * down, time}},
                                     {{kReportTunnel, 10, 5 * up, 5 * down, time}}});
    ReportDbHelper::SampleReportTrafficData(time - time % kHour);
  }

  static const Zone& Local() { return *GetParam().zone; }
  static int OffsetHours(time_t time) {
    const bool summer = time >= Local().summer_begins && time < Local().summer_ends;
    return summer ? Local().summer : Local().standard;
  }

  static time_t Midnight(int month, int day) {
    tm date = {.tm_mday = day, .tm_mon = month - 1, .tm_year = 125};
    const time_t utc = timegm(&date);
    return utc - OffsetHours(utc) * kHour;
  }
  static time_t Day(int n) { return Midnight(GetParam().month, GetParam().day + n); }
  static time_t Month(int n) { return Midnight(GetParam().month + n, 1); }

  static std::string Text(time_t time, const char* fraction = "000") {
    const time_t shifted = time + OffsetHours(time) * kHour;
    char text[32];
    strftime(text, sizeof text, "%FT%T", gmtime(&shifted));
    return vosk::Format("%s.%s%+03d00", text, fraction, OffsetHours(time));
  }

  // From `first` up to the start of the item after the one that begins at `end`.
  static Starts Steps(int first, time_t end, const std::function<time_t(int)>& start_of) {
    Starts starts = {start_of(first)};
    while (starts.back() <= end) starts.push_back(start_of(++first));
    return starts;
  }

  std::pair<uint64_t, uint64_t> Sum(time_t from, time_t to, int factor) const {
    std::pair<uint64_t, uint64_t> sum;
    for (const auto& [time, upload, download] : samples_) {
      if (time >= from && time < to) sum.first += factor * upload, sum.second += factor * download;
    }
    return sum;
  }

  static std::pair<uint64_t, uint64_t> BytesOf(const Json::Value& traffic) {
    return {traffic["bytes"]["send"].asUInt64(), traffic["bytes"]["receive"].asUInt64()};
  }

  void ExpectSeries(const Json::Value& series, const Starts& starts, int factor) const {
    ASSERT_EQ(series.size(), starts.size() - 1);
    for (Json::ArrayIndex i = 0; i < series.size(); ++i) {
      ASSERT_EQ(series[i]["start_date"], Text(starts[i]));
      ASSERT_EQ(series[i]["end_date"], Text(starts[i + 1] - 1, "999"));
      ASSERT_EQ(BytesOf(series[i]["traffic"]), Sum(starts[i], starts[i + 1], factor));
    }
  }

  // `starts` begin with the window and end with its end.
  void ExpectSummary(const Json::Value& summary, const Starts& starts, int factor) const {
    const auto total = Sum(starts.front(), starts.back(), factor);
    EXPECT_EQ(BytesOf(summary["total_traffic"]), total);
    EXPECT_DOUBLE_EQ(summary["average_traffic"]["bytes"]["send"].asDouble(),
                     static_cast<double>(total.first) / (starts.size() - 1));
    std::pair<uint64_t, uint64_t> largest;
    std::pair<uint64_t, std::string> busiest;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      const auto [up, down] = Sum(starts[i], starts[i + 1], factor);
      largest = {std::max(largest.first, up), std::max(largest.second, down)};
      if (up + down > busiest.first) busiest = {up + down, Text(starts[i])};
    }
    EXPECT_EQ(BytesOf(summary["max_traffic"]), largest);
    EXPECT_EQ(summary["most_active_traffic"].asUInt64(), busiest.first);
    EXPECT_EQ(summary["most_active_time"], busiest.second);
  }

  struct Series {
    const char* name;
    Starts starts;
  };

  void ExpectReport(int interval, time_t start, time_t end, const Series& fine,
                    const Series& coarse) const {
    SCOPED_TRACE(vosk::Format("interval %d from %s", interval, Text(start).c_str()));
    const Json::Value document =
        ParseJson(Shell(vosk::Format("report-host " TUNVEX_TARGET "/lib/%s %d %ld000 %ld000",
                                     kReportLibrary, interval, start, end)))
            .value();
    const auto from = std::find(fine.starts.begin(), fine.starts.end(), start);
    const Starts window(from, fine.starts.end() - 1);

    for (const auto& [service, factor] :
         {std::pair("openvpn", 1), {"webvpn", 2}, {"all", 3}, {"rdp", 0}}) {
      const Json::Value& section = document[service];
      ExpectSeries(section[fine.name], fine.starts, factor);
      ExpectSeries(section[coarse.name], coarse.starts, factor);
      ExpectSummary(section["summary"], window, factor);
      EXPECT_EQ(section["summary"]["total_users"], factor % 2);
    }
    EXPECT_EQ(BytesOf(document["all"]["top_users"][0]["traffic"]), Sum(start, end, 1));
    EXPECT_EQ(document["s2s"][0]["name"], kReportTunnelName);
    ExpectSeries(document["s2s"][0]["data"], {from, fine.starts.end()}, 5);
    ExpectSummary(document["s2s"][0]["summary"], window, 5);
  }

 private:
  Database open_;  // which makes every other connection several times cheaper
  std::vector<Sample> samples_;
};

TEST_P(ReportDocument, EqualsTheSumsOfTheSamples) {
  // Each kind twice: with the Sunday inside the window, and inside the look-back.
  for (const int n : {0, 1}) {
    const auto hour = [&](int i) { return Day(n) + i * kHour; };
    ExpectReport(2, Day(n), Day(n + 1), {"hourly", Steps(-97, Day(n + 1), hour)},
                 {"daily", Steps(n - 4, Day(n + 1), Day)});

    const auto week = [](int i) { return Day(7 * i - 6); };
    ExpectReport(3, week(n), week(n + 1), {"daily", Steps(7 * n - 6, week(n + 1), Day)},
                 {"weekly", Steps(n - 4, week(n + 1), week)});

    // A month of an even number of days begins its series a day early.
    const auto day = [&](int i) { return Midnight(GetParam().month + n, i); };
    const time_t days = (Month(n + 1) - Month(n) + 12 * kHour) / (24 * kHour);
    ExpectReport(4, Month(n), Month(n + 1), {"daily", Steps(days % 2, Month(n + 1), day)},
                 {"monthly", Steps(n - 4, Month(n + 1), Month)});
  }
}

INSTANTIATE_TEST_SUITE_P(In, ReportDocument,
                         testing::Values(Scene{"Utc", &kUtc, 3, 30},
                                         Scene{"Spring", &kCentralEurope, 3, 30},
                                         Scene{"Autumn", &kCentralEurope, 10, 26},
                                         Scene{"SkippedMidnight", &kChile, 9, 7}),
                         [](const auto& scene) { return scene.param.name; });

}  // namespace
}  // namespace VOSK::Tunvex::test
