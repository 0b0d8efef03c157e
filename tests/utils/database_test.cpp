/*
 * Checks the database wrapper against the real schema: values are bound into patterns as escaped
 * text, and statements have a fixed greatest length. A batch that fails leaves nothing behind,
 * whether it runs alone or inside a transaction.
 */
#include "utils/database.h"

#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

constexpr SqlPattern kAddRule = "INSERT INTO custom_rule (src_url, dst_url) VALUES (?, '')";

Lines Rules() { return Query("SELECT src_url FROM custom_rule"); }

TEST(Database, KeepsValuesOutOfTheStatement) {
  // The quote would end the literal if it were not escaped, and the question mark must not be
  // filled in as another placeholder.
  const std::string hostile = "é'); DROP TABLE account; -- ? \\ %s";
  Database db;
  db.Run(kAddRule, hostile);
  // A vector fills one placeholder with a list, here 1 and 2.
  const DbResult rows =
      db.Run("SELECT src_url FROM custom_rule WHERE cr_id IN (?)", std::vector{1, 2});
  EXPECT_EQ(rows.First().Text("src_url"), hostile);
  // A zero byte would cut the value short, so it is refused.
  EXPECT_THROW(db.Run(kAddRule, std::string("a\0b", 3)), TunvexException);
}

TEST(Database, LimitsAStatementTo4095Bytes) {
  Database db;
  const auto statement = [](size_t length) {
    // "SELECT 1" has 8 characters; blanks fill the rest.
    return Sql{"SELECT 1" + std::string(length - 8, ' ')};
  };
  EXPECT_EQ(db.Run(statement(4095)).Size(), 1);
  EXPECT_FAILS(db.Run(statement(4096)), InternalErrorException, "Failed to compose a SQL command");
  EXPECT_FAILS(db.Base().EscapeString(std::string(4096, 'x').c_str()), TunvexException,
               "Failed to escape string: invalid argument");
  // The limit applies to the input: 4095 quotes are doubled to 8190 characters.
  EXPECT_EQ(db.Base().EscapeString(std::string(4095, '\'').c_str()).size(), 8190);
}

TEST(Database, UndoesAFailedBatchAndAnUncommittedTransaction) {
  Database db({.failed_message = "Failed to add"});
  // The insert succeeds before the second statement fails, so "undone" would stay if the batch
  // were not undone.
  const Sql failing = db.Compose("?; SELECT nonsense", db.Compose(kAddRule, "undone"));
  EXPECT_FAILS(db.Run(failing), DBException, "Failed to add");
  {
    // Leaving the block without a commit rolls the insert back.
    const Database::Transaction abandoned(db);
    db.Run(kAddRule, "abandoned");
  }
  Database::Transaction transaction(db);
  db.Run(kAddRule, "first");
  // Inside a transaction a failed batch undoes its own work alone: "first" stays and "last" can
  // follow.
  EXPECT_FALSE(db.TryRun(failing));
  db.Run(kAddRule, "last");
  transaction.Commit();
  EXPECT_EQ(Rules(), (Lines{"first", "last"}));
}

TEST(Database, ReportsACommitThatFails) {
  // A deferred foreign key is checked by the commit alone.
  const Sql orphan = {"PRAGMA defer_foreign_keys=on; INSERT INTO account_report VALUES (99, '')"};
  Database db;
  EXPECT_FAILS(db.Run(orphan), DBException, "Failed to execute a SQL command");
  Database::Transaction transaction(db);
  // Inside a transaction the same batch passes, because the check waits for the commit below.
  db.Run(orphan);
  EXPECT_THROW(transaction.Commit(), DBException);
}

TEST(Database, IsNeverCreatedByOpening) {
  unlink(kDatabaseFile);
  EXPECT_FAILS(Database(), DBException, "Failed to open db");
  EXPECT_FALSE(Exists(kDatabaseFile));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
