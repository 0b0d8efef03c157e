#include "utils/db_base.h"

#include <cstring>

#include "include/exception.h"
#include "include/log.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kPragmas[] =
    "PRAGMA foreign_keys=on; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
    "PRAGMA journal_size_limit=52428800;";

bool WithinLimit(const char* text) {
  return text != nullptr && strnlen(text, DbBase::MAX_SQL_CMD_LEN) < DbBase::MAX_SQL_CMD_LEN;
}

}  // namespace

std::string DbRow::Text(const char* column) const {
  const char* text = VOSKDBFetchField(result_, row_, column);
  return text != nullptr ? text : "";
}

void DbResult::Clear() {
  VOSKDBFreeResult(std::exchange(result, nullptr));
  row = 0;
}

bool DbBase::Open(const char* host, const char* user, const char* password, const char* database) {
  Close();
  if (database == nullptr) return false;
  handle = VOSKDBConnect(host, user, password, database);
  DbResult ignored;
  if (VOSKDBExecute(handle, kPragmas, &ignored.result) == 0) return true;
  TUNVEX_ERROR("PRAGMA failed");
  return false;
}

void DbBase::Close() {
  if (handle != nullptr) VOSKDBClose(std::exchange(handle, nullptr));
}

bool DbBase::Exec(const char* command, DbResult& result) const {
  if (handle == nullptr || !WithinLimit(command)) {
    TUNVEX_ERROR("Database is not opened");
    return false;
  }
  result.Clear();
  if (VOSKDBExecute(handle, command, &result.result) == 0) return true;
  TUNVEX_ERROR("Failed to execute cmd: %s", command);
  return false;
}

bool DbBase::ExecInTrans(const char* command, DbResult& result) {
  if (handle == nullptr || command == nullptr) {
    TUNVEX_ERROR("DB is not opened or cmd [%s] is empty", command != nullptr ? command : "");
  } else if (VOSKDBTransBegin(handle) != 0) {
    TUNVEX_ERROR("TransBegin failed");
  } else if (Exec(command, result)) {
    if (VOSKDBTransCommit(handle) == 0) return true;
    TUNVEX_ERROR("TransCommit failed");
    result.Clear();
  }
  if (handle != nullptr) VOSKDBTransRollback(handle);
  return false;
}

std::string DbBase::EscapeString(const char* text) const {
  if (!WithinLimit(text)) TUNVEX_FAIL(TunvexException, "Failed to escape string: invalid argument");
  char escaped[2 * MAX_SQL_CMD_LEN + 1];
  const int length = static_cast<int>(strlen(text));
  if (VOSKDBEscapeStringEX(handle, escaped, sizeof escaped, text, length) == -1) {
    TUNVEX_THROW(TunvexException("Failed to escape string"), "Failed to escape string: %s", text);
  }
  return escaped;
}

}  // namespace VOSK::Tunvex
