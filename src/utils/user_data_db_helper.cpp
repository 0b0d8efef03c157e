#include "utils/user_data_db_helper.h"

#include <algorithm>
#include <span>

#include "utils/clock.h"
#include "utils/database.h"
#include "utils/local_time.h"
#include "utils/usage_counters.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kFirstYearOfTm = 1900;

constexpr DbErrors kWriteErrors = {.too_long = ThrowAs<TunvexException>,
                                   .failed = ThrowAs<TunvexException>,
                                   .failed_message = "Failed to add user data record"};

// Adds the row, or gives the one that is there the text and the number that `replacement` works
// out. One statement, so that no other writer can come in between.
int32_t Store(const UserDataDbHelper::UserData& row, const Sql& replacement) {
  const DbResult stored =
      Database(kWriteErrors)
          .Run(
              "INSERT INTO user_data_collection (key, month, text_entry, number_entry) "
              "VALUES (?, ?, ?, ?) ON CONFLICT (key, month) "
              "DO UPDATE SET text_entry = excluded.text_entry, number_entry = ? "
              "RETURNING number_entry",
              row.key, row.month, row.text_entry, row.number_entry, replacement);
  return stored.First().Number<int32_t>("number_entry");
}

}  // namespace

bool UserDataDbHelper::HasCounter(const std::string& key) const {
  const auto among = [&](std::span<const char* const> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  return among(kLogCounters) || among(kWebPortalUiCounters) || among(kConnectivityCounters) ||
         among(kUnreportedCounters);
}

int32_t UserDataDbHelper::GetNowYearMonth() const {
  const tm now = LocalTime(Clock::Get().Now());
  return (now.tm_year + kFirstYearOfTm) * 100 + now.tm_mon + 1;
}

bool UserDataDbHelper::GetRecord(const std::string& key, const int32_t& month,
                                 UserData& out) const {
  Database db({.failed_message = "Failed to get user data record"});
  const DbResult rows =
      db.Run("SELECT * FROM user_data_collection WHERE key = ? AND month = ?", key, month);
  if (rows.Empty()) return false;
  const DbRow row = rows.First();
  out = {row.Text("key"), row.Number<int32_t>("month"), row.Text("text_entry"),
         row.Number<int32_t>("number_entry")};
  return true;
}

int32_t UserDataDbHelper::GetCounterValue(const std::string& key, const int32_t& month) const {
  UserData record;
  return GetRecord(key, month, record) ? record.number_entry : 0;
}

void UserDataDbHelper::InsertOrUpdate(const std::string& key, const int32_t& number,
                                      const std::string& text) const {
  Store({key, GetNowYearMonth(), text, number}, {"excluded.number_entry"});
}

int32_t UserDataDbHelper::IncreaseCounter(const std::string& key) const {
  return Store({key, GetNowYearMonth(), "", 1}, {"number_entry + 1"});
}

}  // namespace VOSK::Tunvex
