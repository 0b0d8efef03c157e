#include <map>

#include "report/report_db_helper.h"
#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

const Sql kSums = {"SUM(upload) AS upload, SUM(download) AS download"};

Sql InWindow(const Database& db, int pid, unsigned long start, unsigned long end) {
  return db.Compose("time BETWEEN ? AND ? ?", start, end,
                    pid == TUNVEX_VPN_ALL ? Sql() : db.Compose("AND pid = ?", pid));
}

// A row for each account with traffic. CROSS JOIN makes the search begin with the window's rows.
DbResult SumByAccount(Database& db, int pid, unsigned long start, unsigned long end) {
  return db.Run(
      "SELECT aid, ? FROM traffic_data_report CROSS JOIN connectivity USING (cid) "
      "WHERE ? GROUP BY aid",
      kSums, InWindow(db, pid, start, end));
}

void SetTraffic(const DbRow& sums, Json::Value& item) {
  Json::Value& bytes = item["traffic"]["bytes"];
  bytes["send"] = sums.Number<Json::UInt64>("upload");
  bytes["receive"] = sums.Number<Json::UInt64>("download");
}

std::string GroupsOf(const std::string& user, int aid) {
  if (Utils::IsLocalUser(user)) return "--";
  try {
    return ReportDbHelper::GetGroupListData(aid);
  } catch (const std::exception&) {
    return "Unknown";
  }
}

}  // namespace

void ReportDbHelper::GetProtocolTrafficData(int pid, unsigned long start, unsigned long end,
                                            Json::Value& item) {
  Database db({.failed_message = "Failed to get protocol traffic data"});
  const DbResult rows =
      db.Run("SELECT ?, max(online_user) AS online_user FROM traffic_protocol_data_report WHERE ?",
             kSums, InWindow(db, pid, start, end));
  SetTraffic(rows.First(), item);
  item["active_user_count"] = rows.First().Number<int>("online_user");
}

void ReportDbHelper::GetS2STrafficData(int tid, unsigned long start, unsigned long end,
                                       Json::Value& item) {
  Database db({.failed_message = "Failed to get S2S Traffic Data"});
  const DbResult rows =
      db.Run("SELECT ? FROM traffic_s2s_data_report WHERE tid = ? AND time BETWEEN ? AND ?", kSums,
             tid, start, end);
  SetTraffic(rows.First(), item);
}

int ReportDbHelper::GetOnlineUserCount(int pid, unsigned long start, unsigned long end) {
  Database db({.failed_message = "Failed to get online user count"});
  return static_cast<int>(SumByAccount(db, pid, start, end).Size());
}

void ReportDbHelper::GetTopUserTrafficData(int pid, unsigned long start, unsigned long end,
                                           Json::Value& users) {
  Database db({.failed_message = "Failed to get TopUser traffic"});
  for (const DbRow& row : SumByAccount(db, pid, start, end)) {
    const int aid = row.Number<int>("aid");
    const std::string name = Utils::AIDToName(aid);
    Json::Value user;
    user["name"] = name;
    user["groups"].append(GroupsOf(name, aid));
    SetTraffic(row, user);
    users.append(std::move(user));
  }
}

void ReportDbHelper::GetWebVPNDomainData(unsigned long start, unsigned long end,
                                         Json::Value& domains) {
  Database db({.failed_message = "Failed to get WebVPN domain Data"});
  const DbResult rows = db.Run(
      "SELECT COUNT(*) AS count, aid, target FROM connectivity_webportal AS visit "
      "CROSS JOIN connectivity USING (cid) WHERE visit.time_stop >= ? AND visit.time_start <= ? "
      "GROUP BY aid, target",
      start, end);

  std::map<unsigned, std::string> names;
  std::map<std::string, Json::ArrayIndex> places;
  for (const DbRow& row : rows) {
    const auto aid = row.Number<unsigned>("aid");
    if (!names.contains(aid)) names[aid] = Utils::AIDToName(aid);
    Json::Value user;
    user["name"] = names[aid];
    user["count"] = row.Number<int>("count");

    const std::string target = row.Text("target");
    Json::Value& domain = domains[places.emplace(target, domains.size()).first->second];
    domain["target"] = target;
    domain["users"].append(std::move(user));
  }
}

}  // namespace VOSK::Tunvex
