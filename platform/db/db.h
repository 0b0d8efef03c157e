#pragma once

// The database, on SQLite. An int result is 0 on success. A connection belongs to one thread at a
// time; a result is a copy of its rows, and stays readable after the connection is closed.

struct VOSKDB_CONNECTION;
struct VOSKDB_RESULT;

// Opens an existing file; null on failure. SQLite has no use for the first three arguments.
VOSKDB_CONNECTION* VOSKDBConnect(const char* host, const char* user, const char* password,
                                 const char* database);
void VOSKDBClose(VOSKDB_CONNECTION* connection);

// Runs statements separated by ";" up to the first that fails. The rows are those of the last.
int VOSKDBExecute(VOSKDB_CONNECTION* connection, const char* command, VOSKDB_RESULT** result);
void VOSKDBFreeResult(VOSKDB_RESULT* result);
unsigned VOSKDBNumRows(const VOSKDB_RESULT* result);
// Null for SQL's NULL, and for a row or column that is not there. Of two columns with one name,
// the first counts.
const char* VOSKDBFetchField(const VOSKDB_RESULT* result, unsigned row, const char* column);

// Transactions are deferred: one that reads and then writes fails if another committed in between.
int VOSKDBTransBegin(VOSKDB_CONNECTION* connection);
int VOSKDBTransCommit(VOSKDB_CONNECTION* connection);
int VOSKDBTransRollback(VOSKDB_CONNECTION* connection);

// Makes `text` safe between single quotes. -1 when the buffer is too small.
int VOSKDBEscapeStringEX(VOSKDB_CONNECTION* connection, char* buffer, int size, const char* text,
                         int length);
