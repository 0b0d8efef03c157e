#pragma once

#include <cstdint>
#include <string>

namespace VOSK::Tunvex {

// The usage counters: one row for each key and calendar month. Failures are thrown as
// TunvexException, and leave the output as it was.
class UserDataDbHelper {
 public:
  struct UserData {
    std::string key;
    int32_t month = 0;  // year * 100 + month
    std::string text_entry;
    int32_t number_entry = 0;
  };

  virtual ~UserDataDbHelper() = default;

  // Whether the package knows this counter. The other operations take any key.
  bool HasCounter(const std::string& key) const;
  // In local time.
  int32_t GetNowYearMonth() const;

  bool GetRecord(const std::string& key, const int32_t& month, UserData& out) const;
  // 0 when there is no row.
  int32_t GetCounterValue(const std::string& key, const int32_t& month) const;

  // These two write this month's row.
  void InsertOrUpdate(const std::string& key, const int32_t& number, const std::string& text) const;
  // Empties the row's text and gives the new value. No increment is lost to another process's.
  int32_t IncreaseCounter(const std::string& key) const;
};

}  // namespace VOSK::Tunvex
