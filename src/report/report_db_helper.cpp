#include "report/report_db_helper.h"

#include <algorithm>
#include <optional>

#include "platform/base/text.h"
#include "traffic/traffic_db_errors.h"
#include "utils/clock.h"
#include "utils/local_time.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kConnectionKey[] = "cid";

struct SampleTable {
  const char* table;
  const char* key_column;
  const char* extra_column;
};

constexpr SampleTable kSampleTables[] = {{"traffic_protocol_data", "pid", "online_user"},
                                         {"traffic_data", kConnectionKey, ""},
                                         {"traffic_s2s_data", "tid", ""}};

// A table or column stands outside quotes, where escaping is no protection.
Sql Name(const std::string& name) {
  constexpr char kWordLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  if (name.empty() || name.find_first_not_of(kWordLetters) != std::string::npos) {
    TUNVEX_FAIL(TunvexException, "Invalid argument");
  }
  return {name};
}

// An insert of hourly rows up to its values, which follow in the order named here.
Sql ReplaceHourlyRows(const Database& db, const std::string& table, const std::string& key_column,
                      const std::string& extra_column) {
  return db.Compose("INSERT OR REPLACE INTO ? (period, upload, download, time, ? ?)", Name(table),
                    Name(key_column),
                    extra_column.empty() ? Sql() : db.Compose(", ?", Name(extra_column)));
}

// The groups only adorn a report, so a failure must not stop the summing. A connection that has no
// record reads as account 0, and is such a failure.
void RecordAccountsOf(Database& db, const std::string& report_table, unsigned long hour) {
  const DbResult accounts =
      db.Run("SELECT DISTINCT aid FROM ? LEFT JOIN connectivity USING (cid) WHERE time = ?",
             Name(report_table), hour);
  for (const DbRow& row : accounts) {
    try {
      ReportDbHelper::RecordAccountData(row.Number<int>("aid"));
    } catch (const std::exception&) {
      TUNVEX_ERROR("Failed to Record Account Data");
    }
  }
}

// The time of the first sample at or after `time`.
std::optional<time_t> FirstSampleFrom(Database& db, const std::string& table, time_t time) {
  const DbResult first =
      db.Run("SELECT min(time) AS time FROM ? WHERE time >= ?", Name(table), time);
  if (first.First().Text("time").empty()) return std::nullopt;
  return first.First().Number<time_t>("time");
}

// An hour's rows are whole only once it is summed after its end, and a daemon that was down may
// have missed that for any number of hours. So every hour with samples is summed again, from that
// of the newest row on, though never from later than `since`.
void SumHoursUpTo(const SampleTable& samples, time_t since, time_t now) {
  Database db({.failed_message = "Failed to merge traffic data"});
  const std::string table = samples.table;
  const DbResult newest = db.Run("SELECT max(time) AS time FROM ?", Name(table + "_report"));
  const time_t current = StartOfHour(now);
  for (time_t hour = std::min(newest.First().Number<time_t>("time"), since);;) {
    const std::optional<time_t> sample = FirstSampleFrom(db, table, hour);
    if (!sample || StartOfHour(*sample) > current) return;
    hour = StartOfHour(*sample);
    ReportDbHelper::MergeTrafficData(table, samples.key_column, hour, samples.extra_column);
    hour = NextHour(hour);
  }
}

}  // namespace

// The last samples of an hour can be stored after a run in the next, so the previous hour is
// always summed again.
void ReportDbHelper::SampleLastHourReportData() {
  const time_t now = Clock::Get().Now();
  const time_t previous = StartOfHour(StartOfHour(now) - 1);
  for (const SampleTable& samples : kSampleTables) SumHoursUpTo(samples, previous, now);
}

void ReportDbHelper::SampleReportTrafficData(unsigned long hour) {
  for (const auto& [table, key_column, extra_column] : kSampleTables) {
    MergeTrafficData(table, key_column, hour, extra_column);
  }
}

void ReportDbHelper::MergeTrafficData(const std::string& table, const std::string& key_column,
                                      unsigned long hour, const std::string& extra_column) {
  Database db({.failed_message = "Failed to merge traffic data"});
  const std::string report_table = table + "_report";
  const Sql key = Name(key_column);
  const Sql largest = extra_column.empty() ? Sql() : db.Compose(", max(?)", Name(extra_column));
  // One statement, so that an older sum can never replace a newer one. The "+" keeps SQLite from
  // walking the whole history in key order to spare itself the sorting of one hour.
  db.Run(
      "? SELECT ?, SUM(upload), SUM(download), ?, ? ? FROM ? WHERE time BETWEEN ? AND ? GROUP BY "
      "+?",
      ReplaceHourlyRows(db, report_table, key_column, extra_column), kSecondsPerHour, hour, key,
      largest, Name(table), hour, NextHour(hour) - 1, key);
  if (key_column == kConnectionKey) RecordAccountsOf(db, report_table, hour);
}

void ReportDbHelper::InsertTrafficData(const std::string& report_table, unsigned long hour,
                                       unsigned long upload, unsigned long download,
                                       const std::string& key_column, int key,
                                       const std::string& extra_column, int extra) {
  Database db(kTrafficDbErrors);
  db.Run("? VALUES (?, ?, ?, ?, ? ?)",
         ReplaceHourlyRows(db, report_table, key_column, extra_column), kSecondsPerHour, upload,
         download, hour, key, extra_column.empty() ? Sql() : db.Compose(", ?", extra));
}

int ReportDbHelper::GetAIDFromConnectivity(int cid) {
  const DbResult rows =
      Database(kTrafficDbErrors).Run("SELECT aid FROM connectivity WHERE cid = ?", cid);
  if (rows.Empty()) {
    TUNVEX_THROW(TunvexException("Failed to aid from connectivity"),
                 "Failed to aid from connectivity [%d]", cid);
  }
  return rows.First().Number<int>("aid");
}

void ReportDbHelper::RecordAccountData(int aid) {
  const std::string user = Utils::AIDToName(aid);
  AsBaseException([&] {
    std::vector<std::string> groups;
    for (const unsigned gid : Utils::GetGroupIDs(user)) {
      Utils::TransAccount(TUNVEX_UG_GROUP, gid, groups.emplace_back());
    }
    // Groups seldom change, and a row left alone costs no write to the flash.
    Database(kTrafficDbErrors)
        .Run(
            "INSERT INTO account_report (aid, groups) VALUES (?, ?) ON CONFLICT (aid) "
            "DO UPDATE SET groups = excluded.groups WHERE groups <> excluded.groups",
            aid, vosk::Join(groups, ","));
  });
}

std::string ReportDbHelper::GetGroupListData(int aid) {
  const DbResult rows =
      Database(kTrafficDbErrors).Run("SELECT groups FROM account_report WHERE aid = ?", aid);
  if (rows.Empty()) {
    TUNVEX_THROW(TunvexException("Failed to list gids"), "Failed to list groups of aid [%d]", aid);
  }
  return rows.First().Text("groups");
}

}  // namespace VOSK::Tunvex
