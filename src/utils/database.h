#pragma once

#include <optional>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "utils/sql.h"

namespace VOSK::Tunvex {

template <class Exception>
[[noreturn]] void ThrowAs(const char* message) {
  throw Exception(message);
}

// The words and exception types with which an operation reports the failures that all operations
// share. The defaults are the most common ones; an operation states what differs.
struct DbErrors {
  // The database does not open: a DBException. `open_log` is logged with the file's path, or else
  // the message is.
  const char* open_message = "Failed to open db";
  const char* open_log = nullptr;
  // A statement reaches DbBase::MAX_SQL_CMD_LEN.
  void (*too_long)(const char*) = ThrowAs<InternalErrorException>;
  // A statement or a commit fails. Without a message of its own, the statement is logged.
  void (*failed)(const char*) = ThrowAs<DBException>;
  const char* failed_message = nullptr;
};

// The connection of one operation: opens, composes, runs, and logs and throws what fails.
//
//   Database db({.failed_message = "Failed to list portals"});
//   for (const DbRow& row : db.Run("SELECT name FROM portal_info WHERE entry=?", entry)) ...
//
// Resolve account ids first: their lookup may write, on a connection of its own, and would wait for
// a transaction that its caller holds.
class Database {
 public:
  explicit Database(const DbErrors& errors = {}, const char* file = kDatabaseFile,
                    SourceLine where = SourceLine::Here());

  const DbBase& Base() const { return base_; }

  template <class... Values>
  Sql Compose(SqlPattern pattern, const Values&... values) const {
    return ComposeSql(base_, pattern, values...);
  }

  // Runs one or more statements, in the open Transaction or else in one of their own, and gives the
  // rows of the last.
  DbResult Run(const Sql& sql);

  template <class... Values>
  DbResult Run(SqlPattern pattern, const Values&... values) {
    return Run(Compose(pattern, values...));
  }

  // The same, but statements that fail give nothing, for the caller to report. They are undone as a
  // whole, and an open Transaction goes on.
  [[nodiscard]] std::optional<DbResult> TryRun(const Sql& sql);

  // Rolls back unless committed. Write before you read: a transaction that has only read cannot
  // wait for another writer, and fails.
  class Transaction {
   public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void Commit();

   private:
    Database& db_;
  };

 private:
  bool Exec(const char* command);
  [[noreturn]] void Fail(const char* statement) const;

  DbErrors errors_;
  SourceLine where_;
  DbBase base_;
  bool in_transaction_ = false;
};

}  // namespace VOSK::Tunvex
