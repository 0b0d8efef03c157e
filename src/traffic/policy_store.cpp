#include "traffic/policy_store.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kExemptUser[] = "admin";

std::vector<unsigned> AccountIDsOf(const std::vector<UserTarget>& targets) {
  std::vector<unsigned> aids;
  for (const UserTarget& target : targets) {
    aids.push_back(Utils::GetDBAccountID(static_cast<TUNVEX_UG_TYPE>(target.type), target.name));
  }
  return aids;
}

}  // namespace

PolicyStore::PolicyStore(const PolicyKind& kind, SourceLine where)
    : kind_(kind),
      where_(where),
      info_{kind.info_table},
      target_{kind.target_table},
      id_{kind.id_column} {}

DbResult PolicyStore::List() const {
  return Open(kind_.list_failed)
      .Run(
          "SELECT ?, policy_name, ?, group_concat(type || ':' || name) AS targets "
          "FROM ? JOIN ? USING (?) JOIN account USING (aid) GROUP BY ?",
          id_, Sql{kind_.value_columns}, info_, target_, id_, id_);
}

void PolicyStore::Add(const std::vector<Entry>& policies) const {
  Write(policies, &PolicyStore::AddBatch, kind_.add_failed);
}

void PolicyStore::Delete(const std::vector<Entry>& policies) const {
  Write(policies, &PolicyStore::DeleteBatch, kind_.del_failed);
}

DbResult PolicyStore::SelectFor(const std::string& user, const Sql& columns,
                                const Sql& clauses) const {
  if (IsExempt(user)) return {};
  return AsBaseException([&] {
    Database db = Open(kind_.lookup_failed);
    const Sql accounts = Utils::SelectUserAccounts(db, user);
    return db.Run("SELECT ? FROM ? JOIN ? USING (?) WHERE aid IN (?) ?", columns, info_, target_,
                  id_, accounts, clauses);
  });
}

DbResult PolicyStore::ListTargets(const Sql& columns) const {
  return AsBaseException([&] {
    return Open(kind_.lookup_failed)
        .Run(
            "SELECT account.type AS type, account.id AS id, ? FROM ? JOIN ? USING (?) "
            "JOIN account USING (aid)",
            columns, info_, target_, id_);
  });
}

bool PolicyStore::IsExempt(const std::string& user) { return user == kExemptUser; }

Database PolicyStore::Open(const char* failure) const {
  return Database({.failed_message = failure}, kDatabaseFile, where_);
}

void PolicyStore::Write(const std::vector<Entry>& policies, Batch batch,
                        const char* failure) const {
  Database db = Open(failure);
  bool complete = true;
  AsBaseException([&] {
    // Before the transaction, because looking an account up may write.
    const std::vector<Sql> batches = ComposeAll(db, policies, batch);
    Database::Transaction transaction(db);
    for (const Sql& sql : batches) {
      if (db.TryRun(sql)) continue;
      WriteLog(where_, LOG_ERR, "%s", failure);
      complete = false;
    }
    transaction.Commit();
  });
  if (!complete) throw DBException(failure);
}

std::vector<Sql> PolicyStore::ComposeAll(const Database& db, const std::vector<Entry>& policies,
                                         Batch batch) const {
  std::vector<Sql> batches;
  for (const Entry& policy : policies) {
    if (policy.valid) {
      batches.push_back((this->*batch)(db, policy, AccountIDsOf(policy.targets)));
    } else {
      WriteLog(where_, LOG_ERR, "%s", kind_.invalid);
    }
  }
  return batches;
}

Sql PolicyStore::AddBatch(const Database& db, const Entry& policy,
                          const std::vector<unsigned>& aids) const {
  const Sql columns = db.Compose("policy_name, ?", Sql{kind_.value_columns});
  const Sql values = db.Compose("?, ?", policy.name, policy.values(db));
  const Sql edit =
      db.Compose("UPDATE ? SET (?) = (?) WHERE ? = ?", info_, columns, values, id_, policy.id);
  const Sql create = db.Compose("INSERT INTO ? (?) SELECT ? EXCEPT SELECT ? FROM ?", info_, columns,
                                values, columns, info_);
  // The targets join every policy of that name.
  const Sql join = db.Compose(
      "INSERT OR IGNORE INTO ? (?, aid) SELECT ?, aid FROM ?, account "
      "WHERE policy_name = ? AND aid IN (?)",
      target_, id_, id_, info_, policy.name, aids);
  return db.Compose("?; ?; ?", edit, create, join);
}

Sql PolicyStore::DeleteBatch(const Database& db, const Entry& policy,
                             const std::vector<unsigned>& aids) const {
  const Sql own = db.Compose("? = ?", id_, policy.id);
  return db.Compose(
      "DELETE FROM ? WHERE ? AND aid IN (?); "
      "DELETE FROM ? WHERE ? AND NOT EXISTS (SELECT 1 FROM ? WHERE ?)",
      target_, own, aids, info_, own, target_, own);
}

}  // namespace VOSK::Tunvex
