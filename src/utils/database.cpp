#include "utils/database.h"

namespace VOSK::Tunvex {

Database::Database(const DbErrors& errors, const char* file, SourceLine where)
    : errors_(errors), where_(where) {
  if (base_.Open(nullptr, nullptr, nullptr, file)) return;
  if (errors_.open_log != nullptr) {
    WriteLog(where_, LOG_ERR, "%s: %s", errors_.open_log, file);
  } else {
    WriteLog(where_, LOG_ERR, "%s", errors_.open_message);
  }
  throw DBException(errors_.open_message);
}

DbResult Database::Run(const Sql& sql) {
  std::optional<DbResult> result = TryRun(sql);
  if (!result) Fail(sql.text.c_str());
  return std::move(*result);
}

std::optional<DbResult> Database::TryRun(const Sql& sql) {
  if (sql.text.empty() || sql.text.size() >= DbBase::MAX_SQL_CMD_LEN) {
    WriteLog(where_, LOG_ERR, "Failed to compose a SQL command, command length: %zu",
             sql.text.size());
    errors_.too_long("Failed to compose a SQL command");
  }

  DbResult result;
  if (!in_transaction_) {
    if (base_.ExecInTrans(sql.text.c_str(), result)) return result;
    return std::nullopt;
  }
  if (Exec("SAVEPOINT batch") && base_.Exec(sql.text.c_str(), result) && Exec("RELEASE batch")) {
    return result;
  }
  // Some failures, a full disk for one, take the whole transaction with them.
  if (!Exec("ROLLBACK TO batch; RELEASE batch")) Fail(sql.text.c_str());
  return std::nullopt;
}

bool Database::Exec(const char* command) {
  DbResult ignored;
  return base_.Exec(command, ignored);
}

void Database::Fail(const char* statement) const {
  if (errors_.failed_message != nullptr) {
    WriteLog(where_, LOG_ERR, "%s", errors_.failed_message);
    errors_.failed(errors_.failed_message);
  } else {
    WriteLog(where_, LOG_ERR, "Failed to execute a SQL command: %s", statement);
    errors_.failed("Failed to execute a SQL command");
  }
  std::terminate();  // `failed` always throws
}

Database::Transaction::Transaction(Database& db) : db_(db) {
  if (VOSKDBTransBegin(db_.base_.handle) != 0) {
    WriteLog(db_.where_, LOG_ERR, "TransBegin failed");
    throw DBException("TransBegin failed");
  }
  db_.in_transaction_ = true;
}

Database::Transaction::~Transaction() {
  if (std::exchange(db_.in_transaction_, false)) VOSKDBTransRollback(db_.base_.handle);
}

void Database::Transaction::Commit() {
  if (VOSKDBTransCommit(db_.base_.handle) != 0) db_.Fail("COMMIT");
  db_.in_transaction_ = false;
}

}  // namespace VOSK::Tunvex
