#include "utils/cnt_db_helper.h"

#include <arpa/inet.h>

#include "platform/base/text.h"
#include "utils/clock.h"
#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

using Services = EnumMap<TUNVEX_VPN_TYPE>;

constexpr DbErrors kWriteErrors = {.open_message = "Failed to open database",
                                   .open_log = "Failed to open connectivity database",
                                   .too_long = ThrowAs<TunvexException>,
                                   .failed = ThrowAs<TunvexException>};

constexpr DbErrors kSearchErrors = {.open_message = "Failed to open connectivity database",
                                    .open_log = "Failed to open connectivity database",
                                    .failed = ThrowAs<TunvexException>};

void RequireValid(bool valid) {
  if (!valid) throw TunvexException("Invalid argument");
}

int64_t TimeOr(int64_t time, int64_t fallback) { return time == -1 ? fallback : time; }

template <class Item, class ToCondition>
std::string AnyOf(const std::vector<Item>& items, ToCondition to_condition) {
  std::vector<std::string> conditions;
  for (const Item& item : items) conditions.push_back(to_condition(item));
  std::erase(conditions, "");
  return vosk::Join(conditions, " OR ");
}

std::string HoldsAnyOf(const DbBase& db, const Sql& column, const std::vector<std::string>& parts) {
  return AnyOf(parts, [&](const std::string& part) {
    return part.empty() ? ""
                        : ComposeSql(db, "UPPER(?) LIKE UPPER(?)", column, "%" + part + "%").text;
  });
}

std::string TimeBound(const char* comparison, int64_t time) {
  return time == -1 ? "" : vosk::Format(" %s %ld", comparison, time);
}

Database OpenFor(const CntDbHelper::SearchCond& cond) {
  RequireValid(cond.IsValid());
  return Database(kSearchErrors);
}

// The open database, and the clauses that a valid search gives.
struct Search {
  explicit Search(const CntDbHelper::SearchCond& cond)
      : db(OpenFor(cond)),
        where{cond.GetSqlCond(db.Base())},
        paging{cond.GetSqlOrderLimit(db.Base())},
        with_traffic(db.Compose("ifnull(SUM(upload), 0) AS upload, "
                                "ifnull(SUM(download), 0) AS download FROM connectivity "
                                "LEFT JOIN traffic_data ON connectivity.cid = traffic_data.cid "
                                "AND time BETWEEN ? AND ?",
                                TimeOr(cond.time_from, 0), TimeOr(cond.time_to, kStillOnline))) {}

  Database db;
  Sql where;
  Sql paging;
  Sql with_traffic;
};

template <class Record>
Record ReadCommonColumns(const DbRow& row) {
  Record record;
  record.aid = row.Number<uint32_t>("aid");
  record.username = Utils::StripDuplicateEsacpeChar(row.Text("username"));
  record.protocol = Services::ToName(row.Number<TUNVEX_VPN_TYPE>("protocol"));
  record.upload = row.Number<uint64_t>("upload");
  record.download = row.Number<uint64_t>("download");
  record.time_start = row.Number<int64_t>("time_start");
  record.time_stop = row.Number<int64_t>("time_stop");
  return record;
}

std::vector<CntDbHelper::Conf> ReadConnections(const DbResult& rows) {
  std::vector<CntDbHelper::Conf> connections;
  for (const DbRow& row : rows) {
    auto conf = ReadCommonColumns<CntDbHelper::Conf>(row);
    conf.signature = row.Text("signature");
    conf.ip_from = row.Text("ip_from");
    conf.status = row.Text("status") != "0";
    conf.time_duration = row.Number<int64_t>("time_duration");
    if (conf.IsValid()) {
      connections.push_back(std::move(conf));
    } else {
      TUNVEX_ERROR("Warning: found an invalid record: %s, %s, %s, %s, %ld, %ld",
                   conf.username.c_str(), conf.protocol.c_str(), conf.signature.c_str(),
                   conf.ip_from.c_str(), conf.time_start, conf.time_stop);
    }
  }
  return connections;
}

// An online connection has lasted until now. SQL works that out, so that it sorts by it too.
Sql ConnectionColumns(const Database& db) {
  return db.Compose(
      "connectivity.*, pid AS protocol, iif(time_stop = ?, ?, time_stop) - time_start "
      "AS time_duration",
      kStillOnline, Clock::Get().Now());
}

bool IsIpAddress(const char* text) {
  in6_addr address{};
  return text != nullptr &&
         (inet_pton(AF_INET, text, &address) == 1 || inet_pton(AF_INET6, text, &address) == 1);
}

}  // namespace

std::string CntDbHelper::SearchCond::GetSqlCond(const DbBase& db) const {
  std::vector<std::string> groups = {
      online == 1 ? vosk::Format("time_stop=%ld AND status=0 ", kStillOnline) : "",
      AnyOf(aids, [](uint32_t aid) { return vosk::Format("aid = '%u'", aid); }),
      keyword.empty() ? "" : ComposeSql(db, " username LIKE ?", "%" + keyword + "%").text,
      AnyOf(protocols,
            [](auto& name) { return vosk::Format("pid = '%d'", Services::ToValue(name)); }),
      HoldsAnyOf(db, {"signature"}, signatures),
      HoldsAnyOf(db, {"ip_from"}, ip_froms),
      TimeBound("time_start =", time_start),
      TimeBound("time_stop =", time_stop),
      TimeBound("time_stop >=", time_from),
      TimeBound("time_start <=", time_to),
  };
  std::erase(groups, "");
  return groups.empty() ? "" : " WHERE ( " + vosk::Join(groups, ") AND ( ") + ")";
}

void CntDbHelper::AddCnt(const Conf& conf) {
  RequireValid(conf.IsValid() && !conf.ip_from.empty());
  std::string name = conf.username;
  if (name.empty()) Utils::TransAccount(TUNVEX_UG_USER, conf.aid, name);
  const uint32_t aid = Utils::GetDBAccountID(TUNVEX_UG_USER, name);

  const DbResult added =
      Database(kWriteErrors)
          .Run(
              "INSERT INTO connectivity (aid, username, pid, signature, ip_from, time_start, "
              "time_stop) "
              "SELECT ?, ?, pid, ?, ?, ?, ? FROM protocol WHERE name = ? RETURNING cid",
              aid, name, conf.signature, conf.ip_from, TimeOr(conf.time_start, Clock::Get().Now()),
              TimeOr(conf.time_stop, kStillOnline), conf.protocol);
  RequireValid(!added.Empty());
}

void CntDbHelper::UpdateCnt(const Conf& conf) {
  RequireValid(conf.IsValid());
  Database db(kWriteErrors);
  db.Run(
      "UPDATE connectivity SET time_stop = ?, status = ? "
      "WHERE pid = ? AND signature = ? AND time_stop = ? ?",
      TimeOr(conf.time_stop, Clock::Get().Now()), conf.status,
      Utils::StringToServiceType(conf.protocol), conf.signature, kStillOnline,
      conf.status ? Sql() : db.Compose("AND ip_from = ?", conf.ip_from));
}

void CntDbHelper::CheckAbnormalCnt(const std::string& protocol, time_t began_by) {
  Database db(kSearchErrors);
  db.Run(
      "UPDATE connectivity SET time_stop = ?, status = 1 "
      "WHERE time_stop = ? AND pid = ? AND time_start <= ?",
      Clock::Get().Now(), kStillOnline, Services::ToValue(protocol),
      static_cast<int64_t>(began_by));
}

void CntDbHelper::ListCnt(std::vector<Conf>& out, const SearchCond& cond) {
  Search search(cond);
  out = ReadConnections(search.db.Run("SELECT ? FROM connectivity ? ?",
                                      ConnectionColumns(search.db), search.where, search.paging));
}

std::vector<CntDbHelper::Conf> CntDbHelper::ListOnline(TUNVEX_VPN_TYPE service) {
  SearchCond cond;
  cond.online = 1;
  if (service != TUNVEX_VPN_ALL) cond.protocols = {Services::ToName(service)};
  std::vector<Conf> records;
  ListCnt(records, cond);
  return records;
}

void CntDbHelper::ListCntWithTraffic(std::vector<Conf>& out, const SearchCond& cond) {
  Search search(cond);
  out = ReadConnections(search.db.Run("SELECT ?, ? ? GROUP BY connectivity.cid ?",
                                      ConnectionColumns(search.db), search.with_traffic,
                                      search.where, search.paging));
}

void CntDbHelper::ListUidAggrCnt(std::vector<UidAggrConf>& out, const SearchCond& cond) {
  Search search(cond);
  const DbResult rows = search.db.Run(
      "SELECT aid, username, pid AS protocol, COUNT(DISTINCT connectivity.cid) AS count, "
      "min(time_start) AS time_start, max(time_stop) AS time_stop, "
      "max(time_start) AS last_conn_time, ? ? GROUP BY aid, pid ?",
      search.with_traffic, search.where, search.paging);
  out.clear();
  for (const DbRow& row : rows) {
    UidAggrConf& summary = out.emplace_back(ReadCommonColumns<UidAggrConf>(row));
    summary.count = row.Number<uint32_t>("count");
    summary.last_conn_time = row.Number<int64_t>("last_conn_time");
  }
}

uint32_t CntDbHelper::CountCnt(const SearchCond& cond) {
  Search search(cond);
  const DbResult rows = search.db.Run("SELECT COUNT(*) AS count FROM connectivity?", search.where);
  return rows.First().Number<uint32_t>("count");
}

uint32_t CntDbHelper::CountUidAggrCnt(const SearchCond& cond) {
  Search search(cond);
  const DbResult rows = search.db.Run(
      "SELECT COUNT(*) AS count FROM (SELECT cid FROM connectivity ? GROUP BY aid, pid)",
      search.where);
  return rows.First().Number<uint32_t>("count");
}

bool CntDbHelper::CheckSessionExist(const char* address) {
  if (!IsIpAddress(address)) return false;
  Database db(kSearchErrors);
  return !db.Run("SELECT cid FROM connectivity WHERE signature = ? LIMIT 1", address).Empty();
}

}  // namespace VOSK::Tunvex
