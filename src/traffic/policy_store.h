#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

// What sets one kind of policy apart: its two tables, and the words for its failures.
struct PolicyKind {
  const char* info_table;
  const char* target_table;
  const char* id_column;
  const char* value_columns;  // those beside the id and the name
  const char* invalid;
  const char* list_failed;
  const char* add_failed;
  const char* del_failed;
  const char* lookup_failed;
};

// The frame that speed-limit and block policies share: a named row of values, and the accounts that
// it applies to. Lives for one operation, whose place its log lines name.
class PolicyStore {
 public:
  struct Entry {
    bool valid;
    uint32_t id;
    std::string name;
    std::vector<UserTarget> targets;
    // The contents of the kind's value columns, with commas between them.
    std::function<Sql(const Database&)> values;
  };

  explicit PolicyStore(const PolicyKind& kind, SourceLine where = SourceLine::Here());

  // A row for each policy that has targets, with these in the column "targets".
  DbResult List() const;
  void Add(const std::vector<Entry>& policies) const;
  void Delete(const std::vector<Entry>& policies) const;
  // Selects from the policies of a user, of its groups and of all users; `clauses` continue the
  // WHERE clause. The administrator is exempt, and gets no row.
  DbResult SelectFor(const std::string& user, const Sql& columns, const Sql& clauses) const;
  // Every policy once for each account that it targets, in the columns "type" and "id" of the
  // account, with `columns` of the policy: for matching many users at once.
  DbResult ListTargets(const Sql& columns) const;
  // Whether no policy applies to the user.
  static bool IsExempt(const std::string& user);

 private:
  using Batch = Sql (PolicyStore::*)(const Database&, const Entry&,
                                     const std::vector<unsigned>&) const;

  Database Open(const char* failure) const;
  void Write(const std::vector<Entry>& policies, Batch batch, const char* failure) const;
  std::vector<Sql> ComposeAll(const Database& db, const std::vector<Entry>& policies,
                              Batch batch) const;
  Sql AddBatch(const Database& db, const Entry& policy, const std::vector<unsigned>& aids) const;
  Sql DeleteBatch(const Database& db, const Entry& policy, const std::vector<unsigned>& aids) const;

  const PolicyKind& kind_;
  SourceLine where_;
  Sql info_;
  Sql target_;
  Sql id_;
};

}  // namespace VOSK::Tunvex
