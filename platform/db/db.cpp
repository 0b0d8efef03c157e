#include "platform/db/db.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/base/owner.h"

struct VOSKDB_CONNECTION {
  vosk::Owner<sqlite3, sqlite3_close_v2> db;
};

struct VOSKDB_RESULT {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

namespace {

constexpr int kBusyTimeoutMs = 15000;

void AppendRow(sqlite3_stmt* statement, VOSKDB_RESULT& result) {
  auto& row = result.rows.emplace_back(result.columns.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const unsigned char* text = sqlite3_column_text(statement, static_cast<int>(i));
    if (text != nullptr) row[i] = reinterpret_cast<const char*>(text);
  }
}

bool Collect(sqlite3_stmt* statement, VOSKDB_RESULT& result) {
  result = {};
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    result.columns.emplace_back(sqlite3_column_name(statement, i));
  }
  int status = 0;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) AppendRow(statement, result);
  return status == SQLITE_DONE;
}

int Run(VOSKDB_CONNECTION* connection, const char* command, VOSKDB_RESULT& result) {
  if (connection == nullptr || command == nullptr) return -1;
  while (*command != '\0') {
    sqlite3_stmt* prepared = nullptr;
    const int status = sqlite3_prepare_v2(connection->db.get(), command, -1, &prepared, &command);
    const vosk::Owner<sqlite3_stmt, sqlite3_finalize> statement(prepared);
    if (status != SQLITE_OK || (statement && !Collect(prepared, result))) return -1;
  }
  return 0;
}

int Run(VOSKDB_CONNECTION* connection, const char* command) {
  VOSKDB_RESULT ignored;
  return Run(connection, command, ignored);
}

}  // namespace

VOSKDB_CONNECTION* VOSKDBConnect(const char* /*host*/, const char* /*user*/,
                                 const char* /*password*/, const char* database) {
  sqlite3* db = nullptr;
  const int status = sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr);
  VOSKDB_CONNECTION connection;
  connection.db.reset(db);
  if (status != SQLITE_OK) return nullptr;
  // Before any statement: even a pragma meets the locks of other processes.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return new VOSKDB_CONNECTION(std::move(connection));
}

void VOSKDBClose(VOSKDB_CONNECTION* connection) { delete connection; }

int VOSKDBExecute(VOSKDB_CONNECTION* connection, const char* command, VOSKDB_RESULT** result) {
  auto rows = std::make_unique<VOSKDB_RESULT>();
  if (Run(connection, command, *rows) != 0) return -1;
  *result = rows.release();
  return 0;
}

void VOSKDBFreeResult(VOSKDB_RESULT* result) { delete result; }

unsigned VOSKDBNumRows(const VOSKDB_RESULT* result) {
  return result == nullptr ? 0 : result->rows.size();
}

const char* VOSKDBFetchField(const VOSKDB_RESULT* result, unsigned row, const char* column) {
  if (row >= VOSKDBNumRows(result)) return nullptr;
  const auto found = std::find(result->columns.begin(), result->columns.end(), column);
  if (found == result->columns.end()) return nullptr;
  const std::optional<std::string>& field = result->rows[row][found - result->columns.begin()];
  return field ? field->c_str() : nullptr;
}

int VOSKDBTransBegin(VOSKDB_CONNECTION* connection) { return Run(connection, "BEGIN"); }
int VOSKDBTransCommit(VOSKDB_CONNECTION* connection) { return Run(connection, "COMMIT"); }
int VOSKDBTransRollback(VOSKDB_CONNECTION* connection) { return Run(connection, "ROLLBACK"); }

int VOSKDBEscapeStringEX(VOSKDB_CONNECTION* /*connection*/, char* buffer, int size,
                         const char* text, int length) {
  if (length + std::count(text, text + length, '\'') >= size) return -1;
  for (const char c : std::string_view(text, length)) {
    if (c == '\'') *buffer++ = c;
    *buffer++ = c;
  }
  *buffer = '\0';
  return 0;
}
