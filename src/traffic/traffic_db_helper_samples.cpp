#include <algorithm>
#include <functional>

#include "traffic/traffic_db_errors.h"
#include "traffic/traffic_db_helper.h"
#include "utils/cnt_db_helper.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kClearFailed[] = "Failed to clear traffic policy";

// The rest of a statement's length is left for the words around its rows.
constexpr size_t kRowBytesPerStatement = DbBase::MAX_SQL_CMD_LEN - 512;

template <class Sample>
void RequireValid(const std::vector<Sample>& samples) {
  if (!std::all_of(samples.begin(), samples.end(), std::mem_fn(&Sample::IsValid))) {
    throw TunvexException("Invalid argument");
  }
}

Sql RowOf(const Database& db, const TrafficDbHelper::TrafficConf& sample) {
  return db.Compose("(?,?,?,?,?,?)", sample.uid, sample.signature, sample.period, sample.upload,
                    sample.download, sample.time);
}

Sql RowOf(const Database& db, const TrafficDbHelper::TrafficServiceConf& sample) {
  return db.Compose("(?,?,?,?,?,?)", sample.pid, sample.period, sample.upload, sample.download,
                    sample.online_user, sample.time);
}

Sql RowOf(const Database& db, const TrafficDbHelper::TrafficS2SConf& sample) {
  return db.Compose("(?,?,?,?,?)", sample.tid, sample.period, sample.upload, sample.download,
                    sample.time);
}

// The samples as lists of rows, each short enough for one statement. Preparing a statement costs
// far more than a row does.
template <class Sample>
std::vector<Sql> RowLists(const Database& db, const std::vector<Sample>& samples) {
  std::vector<Sql> lists;
  for (const Sample& sample : samples) {
    const Sql row = RowOf(db, sample);
    if (lists.empty() || lists.back().text.size() + row.text.size() >= kRowBytesPerStatement) {
      lists.push_back(row);
    } else {
      lists.back().text += "," + row.text;
    }
  }
  return lists;
}

// Each sample goes to one record: the newest online one of its user with its signature. Two tabs of
// one login on one target share a signature, and the bytes must count once. The index of
// signatures finds the records of each sample.
void InsertConnectionRows(Database& db, const Sql& rows) {
  db.Run(
      "WITH sample (uid, signature, period, upload, download, time) AS (VALUES ?), "
      "owned AS (SELECT (SELECT cid FROM connectivity CROSS JOIN account USING (aid) "
      "WHERE signature = sample.signature AND time_stop = ? AND type = ? AND id = uid "
      "ORDER BY time_start DESC, cid DESC LIMIT 1) AS cid, period, upload, download, time "
      "FROM sample) "
      "INSERT INTO traffic_data (cid, period, upload, download, time) "
      "SELECT * FROM owned WHERE cid IS NOT NULL",
      rows, kStillOnline, TUNVEX_UG_USER);
}

}  // namespace

void TrafficDbHelper::InsertTrafficData(const TrafficConf& sample) {
  // Alone, the sample of a user whom nobody knows is the caller's mistake.
  if (sample.IsValid()) Utils::GetDBAccountID(TUNVEX_UG_USER, sample.uid);
  InsertSampling({.connections = {sample}});
}

void TrafficDbHelper::InsertTrafficData(const TrafficServiceConf& sample) {
  InsertSampling({.services = {sample}});
}

void TrafficDbHelper::InsertTrafficData(const TrafficS2SConf& sample) {
  InsertSampling({.tunnels = {sample}});
}

void TrafficDbHelper::InsertSampling(const Sampling& sampling) {
  RequireValid(sampling.connections);
  RequireValid(sampling.services);
  RequireValid(sampling.tunnels);

  Database db(kTrafficDbErrors);
  Database::Transaction transaction(db);
  for (const Sql& rows : RowLists(db, sampling.connections)) InsertConnectionRows(db, rows);
  for (const Sql& rows : RowLists(db, sampling.services)) {
    db.Run(
        "INSERT INTO traffic_protocol_data (pid, period, upload, download, online_user, time) "
        "VALUES ?",
        rows);
  }
  for (const Sql& rows : RowLists(db, sampling.tunnels)) {
    db.Run("INSERT INTO traffic_s2s_data (tid, period, upload, download, time) VALUES ?", rows);
  }
  if (sampling.reading) {
    db.Run("INSERT OR REPLACE INTO traffic_baseline (id, reading) VALUES (0, ?)",
           *sampling.reading);
  }
  transaction.Commit();
}

std::optional<int64_t> TrafficDbHelper::GetSampledReading() {
  const DbResult rows = Database(kTrafficDbErrors).Run("SELECT reading FROM traffic_baseline");
  if (rows.Empty()) return std::nullopt;
  return rows.First().Number<int64_t>("reading");
}

void TrafficDbHelper::ListServiceTraffic(std::vector<TrafficServiceConf>& out,
                                         const std::string& from, const std::string& to) {
  Database db({.failed_message = "Failed to list service traffic"});
  const DbResult rows = db.Run(
      "SELECT * FROM traffic_protocol_data WHERE time BETWEEN ? AND ? ORDER BY time", from, to);
  out.clear();
  for (const DbRow& row : rows) {
    out.push_back({.pid = row.Number<uint32_t>("pid"),
                   .online_user = row.Number<uint32_t>("online_user"),
                   .period = row.Number<int64_t>("period"),
                   .upload = row.Number<int64_t>("upload"),
                   .download = row.Number<int64_t>("download"),
                   .time = row.Number<int64_t>("time")});
  }
}

void TrafficDbHelper::ClearTrafficDb() {
  Database db({.failed_message = kClearFailed});
  db.Run(
      "DELETE FROM traffic_protocol_data; DELETE FROM traffic_data; DELETE FROM traffic_s2s_data");
  // Past Run, because VACUUM refuses to work inside a transaction.
  DbResult ignored;
  if (!db.Base().Exec("VACUUM", ignored)) TUNVEX_FAIL(DBException, kClearFailed);
}

}  // namespace VOSK::Tunvex
