#pragma once

#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/db/db.h"

namespace VOSK::Tunvex {

// One row of a result, read by column name. NULL reads as an empty text and as 0.
class DbRow {
 public:
  DbRow(const VOSKDB_RESULT* result, unsigned row) : result_(result), row_(row) {}

  std::string Text(const char* column) const;

  template <class T>
  T Number(const char* column) const {
    if constexpr (std::is_unsigned_v<T>) {
      return static_cast<T>(strtoull(Text(column).c_str(), nullptr, 10));
    } else {
      return static_cast<T>(strtoll(Text(column).c_str(), nullptr, 10));
    }
  }

  // A row is its own iterator: for (const DbRow& row : result).
  const DbRow& operator*() const { return *this; }
  void operator++() { ++row_; }
  bool operator==(const DbRow&) const = default;

 private:
  const VOSKDB_RESULT* result_;
  unsigned row_;
};

// The rows of one statement. They stay readable after the connection is closed.
class DbResult {
 public:
  DbResult() = default;
  DbResult(DbResult&& other) noexcept
      : result(std::exchange(other.result, nullptr)), row(other.row) {}
  virtual ~DbResult() { VOSKDBFreeResult(result); }

  virtual void Clear();

  unsigned Size() const { return VOSKDBNumRows(result); }
  bool Empty() const { return Size() == 0; }
  // Every column of an empty result's first row is NULL.
  DbRow First() const { return begin(); }
  DbRow begin() const { return {result, row}; }
  DbRow end() const { return {result, Size()}; }

  VOSKDB_RESULT* result = nullptr;
  unsigned row = 0;
};

// One connection, for one thread and one operation. A statement waits some seconds for other
// writers. Failures are logged and answered with false; only EscapeString throws. The database
// helpers use it through Database (utils/database.h).
class DbBase {
 public:
  static constexpr int MAX_SQL_CMD_LEN = 4096;

  DbBase() = default;
  DbBase(const DbBase&) = delete;
  DbBase& operator=(const DbBase&) = delete;
  virtual ~DbBase() { Close(); }

  [[nodiscard]] bool Open(const char* host, const char* user, const char* password,
                          const char* database);
  void Close();

  [[nodiscard]] bool Exec(const char* command, DbResult& result) const;
  // True only once the transaction is committed.
  [[nodiscard]] bool ExecInTrans(const char* command, DbResult& result);
  // Safe between single quotes, and nowhere else.
  std::string EscapeString(const char* text) const;

  VOSKDB_CONNECTION* handle = nullptr;
};

}  // namespace VOSK::Tunvex
