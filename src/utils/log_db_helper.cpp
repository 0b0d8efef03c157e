#include "utils/log_db_helper.h"

#include "platform/base/text.h"
#include "utils/clock.h"
#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr size_t kMaxMessageLength = 511;

constexpr DbErrors kAddErrors = {.open_message = "Failed to open database",
                                 .open_log = "Failed to open event log database",
                                 .too_long = ThrowAs<TunvexException>};

constexpr DbErrors kSearchErrors = {.open_message = "Failed to open VPN connection database",
                                    .open_log = "Failed to open VPN connection database",
                                    .too_long = ThrowAs<DBException>};

struct LogTable {
  explicit LogTable(bool admin)
      : name{admin ? "admin_log" : "user_log"},
        type_table{admin ? "admin_log_type" : "protocol"},
        type_column{admin ? "alt_id" : "pid"} {}

  Sql name;
  Sql type_table;
  Sql type_column;
};

// Selects `columns` of the entries that a search finds.
DbResult Search(const Sql& columns, bool admin, const LogDbHelper::SearchCond& cond, bool paged) {
  if (!cond.IsValid()) throw TunvexException("Invalid argument");
  const LogTable table(admin);
  Database db(kSearchErrors);
  return db.Run("SELECT ? FROM ? INNER JOIN account USING (aid) INNER JOIN ? USING (?)??", columns,
                table.name, table.type_table, table.type_column,
                Sql{cond.GetSqlCond(db.Base(), admin)},
                Sql{paged ? cond.GetSqlOrderLimit(db.Base()) : ""});
}

LogDbHelper::Log ReadEntry(const DbRow& row) {
  return {.username = row.Text("name"),
          .pid = row.Number<uint32_t>("pid"),
          .alt_id = row.Number<uint32_t>("alt_id"),
          .message = row.Text("message"),
          .level = row.Number<LogDbHelper::LogLevel>("level"),
          .time = row.Number<int64_t>("time")};
}

// The number of "%s" in a message's format, which has no other conversion.
int TextsOf(std::string_view format) {
  int texts = 0;
  for (size_t at = format.find("%s"); at != std::string_view::npos;
       at = format.find("%s", at + 2)) {
    ++texts;
  }
  return texts;
}

// Ends a va_list also when an exception passes.
struct Arguments {
  ~Arguments() { va_end(list); }

  va_list list;
};

}  // namespace

std::string LogDbHelper::SearchCond::GetSqlCond(const DbBase& db, bool admin) const {
  const LogTable table(admin);
  std::vector<std::string> conditions;
  if (type < kAllTypes) conditions.push_back(ComposeSql(db, "?=? ", table.type_column, type).text);
  if (!keyword.empty()) {
    const std::string part = "%" + keyword + "%";
    Sql match = ComposeSql(db, "UPPER(?.message) LIKE UPPER(?)", table.name, part);
    if (!admin) match = ComposeSql(db, "(? OR UPPER(account.name) LIKE UPPER(?))", match, part);
    conditions.push_back(match.text);
  }

  std::string clause = conditions.empty() ? "" : " WHERE " + vosk::Join(conditions, " AND ");
  if (clause.size() < DbBase::MAX_SQL_CMD_LEN) return clause;
  TUNVEX_THROW(TunvexException("Failed to compose a SQL command"),
               "Failed to compose a SQL command, command length: %zu.", clause.size());
}

void LogDbHelper::AddLog(const Log& entry, bool admin) {
  if (!entry.IsValid()) throw TunvexException("Invalid argument");
  const uint32_t aid = Utils::GetDBAccountID(TUNVEX_UG_USER, entry.username);
  const LogTable table(admin);
  Database db(kAddErrors);
  db.Run("INSERT INTO ? (aid, ?, message, level, time) VALUES (?, ?, ?, ?, ?)", table.name,
         table.type_column, aid, admin ? entry.alt_id : entry.pid, entry.message, entry.level,
         entry.time == -1 ? Clock::Get().Now() : entry.time);
}

void LogDbHelper::AddLog(bool admin, long time, const std::string& user, LogLevel level,
                         TUNVEX_VPN_TYPE service, TUNVEX_ADMIN_LOG_TYPE category,
                         TUNVEX_LOG_MSG message, va_list arguments) {
  AddLog(ComposeLog(time, user, level, service, category, message, arguments), admin);
}

LogDbHelper::Log LogDbHelper::ComposeLog(long time, const std::string& user, LogLevel level,
                                         TUNVEX_VPN_TYPE service, TUNVEX_ADMIN_LOG_TYPE category,
                                         TUNVEX_LOG_MSG message, va_list arguments) {
  if (user.empty()) TUNVEX_FAIL(TunvexException, "Invalid log message: no user name");
  const std::string format = EnumMap<TUNVEX_LOG_MSG>::ToName(message);
  return {.username = user,
          .pid = static_cast<uint32_t>(service),
          .alt_id = static_cast<uint32_t>(category),
          .message = vosk::FormatV(format.c_str(), arguments).substr(0, kMaxMessageLength),
          .level = level,
          .time = time == 0 ? -1 : time};
}

LogDbHelper::Log LogDbHelper::ComposeFormatted(long time, const std::string& user, LogLevel level,
                                               TUNVEX_VPN_TYPE service,
                                               TUNVEX_ADMIN_LOG_TYPE category, int texts,
                                               int message, ...) {
  const std::string format = EnumMap<TUNVEX_LOG_MSG>::ToName(TUNVEX_LOG_MSG{message});
  const int wanted = TextsOf(format);
  if (texts != wanted) {
    const std::string reason = vosk::Format("Invalid log message: [%s] takes %d texts, given %d",
                                            format.c_str(), wanted, texts);
    TUNVEX_THROW(TunvexException(reason), "%s", reason.c_str());
  }
  Arguments arguments;
  va_start(arguments.list, message);
  return ComposeLog(time, user, level, service, category, TUNVEX_LOG_MSG{message}, arguments.list);
}

uint32_t LogDbHelper::CountSame(const Log& entry, bool admin) {
  const uint32_t aid = Utils::GetDBAccountID(TUNVEX_UG_USER, entry.username);
  const LogTable table(admin);
  return Database(kSearchErrors)
      .Run(
          "SELECT COUNT(*) AS count FROM ? WHERE time=? AND aid=? AND ?=? AND level=? AND "
          "message=?",
          table.name, entry.time, aid, table.type_column, admin ? entry.alt_id : entry.pid,
          entry.level, entry.message)
      .First()
      .Number<uint32_t>("count");
}

void LogDbHelper::ListLog(std::vector<Log>& out, bool admin, const SearchCond& cond) {
  const DbResult rows = Search({LogTable(admin).name.text + ".*, account.*"}, admin, cond, true);
  out.clear();
  for (const DbRow& row : rows) {
    Log entry = ReadEntry(row);
    if (entry.IsValid()) {
      out.push_back(std::move(entry));
      continue;
    }
    const auto service = static_cast<TUNVEX_VPN_TYPE>(entry.pid);
    TUNVEX_ERROR("Error: found an invalid record: %s, %s, %s, %u, %ld", entry.username.c_str(),
                 EnumMap<TUNVEX_VPN_TYPE>::ToName(service).c_str(), entry.message.c_str(),
                 entry.level, entry.time);
  }
}

uint32_t LogDbHelper::CountLog(bool admin, const SearchCond& cond) {
  return Search({"COUNT(*) AS count"}, admin, cond, false).First().Number<uint32_t>("count");
}

void LogDbHelper::ClearEventLogDb(bool admin) {
  Database().Run("DELETE FROM ?", LogTable(admin).name);
}

}  // namespace VOSK::Tunvex
