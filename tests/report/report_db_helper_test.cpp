#include "report/report_db_helper.h"

#include <map>
#include <random>
#include <set>

#include "platform/base/text.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "traffic/traffic_db_helper.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

// The accounts of alice and bob are 2 and 3.
class HourlySums : public testing::Test {
 protected:
  HourlySums() {
    AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");
    AddConnection("alice", TUNVEX_VPN_WEBPORTAL, "10.0.0.2");
    AddConnection("bob", TUNVEX_VPN_WEBPORTAL, "10.0.0.3");
  }

  static std::string TopUsers(int pid, unsigned long start, unsigned long end) {
    Json::Value users = Json::arrayValue;
    ReportDbHelper::GetTopUserTrafficData(pid, start, end, users);
    EXPECT_EQ(ReportDbHelper::GetOnlineUserCount(pid, start, end), users.size());
    std::vector<std::string> entries;
    for (const Json::Value& user : users) {
      const Json::Value& bytes = user["traffic"]["bytes"];
      entries.push_back(user["name"].asString() + WriteJson(user["groups"]) +
                        bytes["send"].asString() + "/" + bytes["receive"].asString());
    }
    return vosk::Join(entries, " ");
  }
};

// A stretch of six hours, and a zone whose hours are not those of UTC.
struct Stretch {
  const char* name;
  const char* zone;
  time_t start;
};

// Its clocks move by half an hour.
constexpr char kLordHowe[] = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";

class SummedHours : public HourlySums, public testing::WithParamInterface<Stretch> {
 protected:
  SummedHours() {
    setenv("TZ", GetParam().zone, 1);
    tzset();
  }

  // The test's own calendar, the slow way: an hour begins where the clocks show one, or have just
  // changed.
  static time_t StartOfLocalHour(time_t time) {
    for (;; --time) {
      tm now{};
      tm before{};
      const time_t earlier = time - 1;
      localtime_r(&time, &now);
      localtime_r(&earlier, &before);
      if ((now.tm_min == 0 && now.tm_sec == 0) || now.tm_gmtoff != before.tm_gmtoff) return time;
    }
  }

  // The rows that the hourly table of `table` should hold, from the raw samples.
  static Lines SumsOf(const std::string& table, const std::string& key, const std::string& extra) {
    struct Sum {
      int64_t upload = 0;
      int64_t download = 0;
      int64_t largest = 0;
    };
    std::map<std::pair<time_t, int64_t>, Sum> hours;
    std::map<time_t, time_t> starts;
    for (const std::string& row :
         Query(vosk::Format("SELECT time, %s, upload, download, %s FROM %s", key.c_str(),
                            extra.c_str(), table.c_str()))) {
      const std::vector<std::string_view> fields = vosk::Split(row, '|');
      const auto number = [&](size_t i) { return vosk::ParseNumber<int64_t>(fields[i]).value(); };
      auto [start, fresh] = starts.try_emplace(number(0));
      if (fresh) start->second = StartOfLocalHour(number(0));
      Sum& sum = hours[{start->second, number(1)}];
      sum.upload += number(2);
      sum.download += number(3);
      sum.largest = std::max(sum.largest, number(4));
    }
    Lines rows;
    for (const auto& [hour, sum] : hours) {
      rows.push_back(vosk::Format("%ld|%ld|3600|%ld|%ld|%ld", hour.first, hour.second, sum.upload,
                                  sum.download, sum.largest));
    }
    return rows;
  }
};

// Sums run at times that leave whole hours without any, as when the daemon was down.
TEST_P(SummedHours, AgreeWithTheSamples) {
  FakeClock clock(GetParam().start);
  std::mt19937 random(1);
  const auto bytes = [&] { return static_cast<int64_t>(random()); };
  const std::set<int> sums_at = {3, 4, 22, 30};
  for (int step = 0; step < 36; ++step) {
    // On the first second of ten minutes, and on their last.
    for (const time_t time : {clock.Now(), clock.Now() + 599}) {
      const uint32_t users = random() % 50;
      TrafficDbHelper::InsertSampling(
          {{{1025, "10.0.0.1", 1, bytes(), bytes(), time}, {1026, "10.0.0.3", 1, bytes(), 0, time}},
           {{1, users, 1, bytes(), bytes(), time}, {6, 1, 1, bytes(), bytes(), time}},
           {{1 + users % 3, 1, bytes(), bytes(), time}}});
    }
    if (sums_at.contains(step)) ReportDbHelper::SampleLastHourReportData();
    clock.Advance(10min);
  }
  ReportDbHelper::SampleLastHourReportData();

  for (const auto& [table, key, extra] : {std::tuple("traffic_data", "cid", "period > 0"),
                                          std::tuple("traffic_protocol_data", "pid", "online_user"),
                                          std::tuple("traffic_s2s_data", "tid", "period > 0")}) {
    const Lines sums = SumsOf(table, key, extra);
    EXPECT_GE(sums.size(), 12);
    EXPECT_EQ(Query(vosk::Format("SELECT time, %s, period, upload, download, %s FROM %s_report "
                                 "ORDER BY 1, 2",
                                 key, extra, table)),
              sums)
        << table;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, SummedHours,
    testing::Values(Stretch{"HalfPastUtc", "IST-5:30", 1800000000 + 1800},
                    Stretch{"HalfAnHourForward", kLordHowe, 1822491000 - 3 * 3600},
                    Stretch{"HalfAnHourBack", kLordHowe, 1806764400 - 3 * 3600}),
    [](const auto& stretch) { return stretch.param.name; });

TEST_F(HourlySums, RecordGroupsWhereTheyCan) {
  Shell("sed -i \"s/^staff:/it's:/\" /etc/group; sed -i /^bob:/d /etc/passwd");
  // Connection 9 has no record, and bob no account any more.
  Query("INSERT INTO traffic_data VALUES (9, 1, 1, 1, 5), (3, 1, 1, 1, 5), (1, 1, 1, 1, 5)");
  ReportDbHelper::SampleReportTrafficData(0);
  EXPECT_EQ(Query("SELECT cid FROM traffic_data_report"), (Lines{"1", "3", "9"}));
  EXPECT_TRUE(Logged("Failed to Record Account Data"));
  EXPECT_EQ(ReportDbHelper::GetAIDFromConnectivity(2), 2);
  EXPECT_FAILS(ReportDbHelper::GetAIDFromConnectivity(9), TunvexException,
               "Failed to aid from connectivity");
  EXPECT_EQ(ReportDbHelper::GetGroupListData(2), "users,it's");
  EXPECT_FAILS(ReportDbHelper::GetGroupListData(3), TunvexException, "Failed to list gids");

  Shell("sed -i \"/^it's:/d\" /etc/group");
  ReportDbHelper::RecordAccountData(2);
  EXPECT_EQ(ReportDbHelper::GetGroupListData(2), "users");
}

TEST_F(HourlySums, AnswerForAServiceOrAll) {
  const auto insert = [](int pid, unsigned long hour, unsigned long upload, int users) {
    ReportDbHelper::InsertTrafficData("traffic_protocol_data_report", hour, upload, 1, "pid", pid,
                                      "online_user", users);
  };
  insert(1, 3600, 1, 99), insert(1, 3600, 5000000000, 2), insert(1, 7200, 10, 7);
  insert(1, 10800, 100, 3), insert(6, 7200, 1000, 4);
  const std::tuple<int, unsigned long, const char*> cases[] = {
      {1, 3600, R"({"active_user_count":7,"traffic":{"bytes":{"receive":3,"send":5000000110}}})"},
      {0, 3601, R"({"active_user_count":7,"traffic":{"bytes":{"receive":3,"send":1110}}})"},
      {2, 0, R"({"active_user_count":0,"traffic":{"bytes":{"receive":0,"send":0}}})"},
  };
  for (const auto& [pid, start, expected] : cases) {
    Json::Value item;
    ReportDbHelper::GetProtocolTrafficData(pid, start, 10800, item);
    EXPECT_EQ(WriteJson(item), expected);
  }

  EXPECT_FAILS(ReportDbHelper::MergeTrafficData("traffic_data", "cid) --", 0, ""), TunvexException,
               "Invalid argument");
}

TEST_F(HourlySums, AnswerByUser) {
  for (const int cid : {1, 2, 3}) {
    ReportDbHelper::InsertTrafficData("traffic_data_report", 3600 * cid, cid, 10, "cid", cid, "",
                                      0);
  }
  EXPECT_EQ(TopUsers(0, 3600, 10800), R"(alice["--"]3/20 bob["--"]3/10)");
  EXPECT_EQ(TopUsers(TUNVEX_VPN_WEBPORTAL, 0, 10799), R"(alice["--"]2/10)");

  // Out of the password file, they look like a directory's users.
  ReportDbHelper::RecordAccountData(2);
  Shell("sed -i -E '/^(alice|bob):/d' /etc/passwd");
  EXPECT_EQ(TopUsers(0, 3600, 10800), R"(alice["users,staff"]3/20 bob["Unknown"]3/10)");
}

TEST_F(HourlySums, AnswerByTarget) {
  Query(
      "INSERT INTO connectivity_webportal VALUES (2, 'wiki', 50, 100), (2, 'wiki', 200, 300), "
      "(3, 'wiki', 120, 130), (3, 'mail', 0, 999), (2, 'before', 0, 99), (2, 'after', 201, 300)");
  Json::Value domains;
  ReportDbHelper::GetWebVPNDomainData(100, 200, domains);
  EXPECT_EQ(WriteJson(domains),
            R"([{"target":"wiki","users":[{"count":2,"name":"alice"},{"count":1,"name":"bob"}]},)"
            R"({"target":"mail","users":[{"count":1,"name":"bob"}]}])");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
