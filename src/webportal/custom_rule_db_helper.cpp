#include "webportal/custom_rule_db_helper.h"

#include "utils/database.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kWriteFailed[] = "Fail to execute SQL command";

template <class Write>
void WriteEach(const std::vector<CustomRule>& rules, Write write) {
  Database db({.failed_message = kWriteFailed});
  AsBaseException([&] {
    Database::Transaction transaction(db);
    for (const CustomRule& rule : rules) write(db, rule);
    transaction.Commit();
  });
}

}  // namespace

void CustomRuleDbHelper::ListCustomRule(std::vector<CustomRule>& out) {
  Database db({.failed_message = "Failed to list custom rule"});
  FetchCustomRule(db.Run("SELECT * FROM custom_rule"), out);
}

void CustomRuleDbHelper::AddCustomRule(const std::vector<CustomRule>& rules) {
  WriteEach(rules, [](Database& db, const CustomRule& rule) {
    if (!db.TryRun(db.Compose("INSERT INTO custom_rule (src_url, dst_url) VALUES (?, ?)",
                              rule.src_url, rule.dst_url))) {
      TUNVEX_THROW(DBException(kWriteFailed), "Failed to add custom rule");
    }
  });
}

void CustomRuleDbHelper::UpdateCustomRule(const std::vector<CustomRule>& rules) {
  WriteEach(rules, [](Database& db, const CustomRule& rule) {
    if (!db.TryRun(db.Compose("UPDATE custom_rule SET src_url = ?, dst_url = ? WHERE cr_id = ?",
                              rule.src_url, rule.dst_url, rule.cr_id))) {
      TUNVEX_THROW(DBException(kWriteFailed), "Failed to update custom rule, cr_id: [%d]",
                   rule.cr_id);
    }
  });
}

void CustomRuleDbHelper::DelCustomRule(const std::vector<CustomRule>& rules) {
  WriteEach(rules, [](Database& db, const CustomRule& rule) {
    if (!db.TryRun(db.Compose("DELETE FROM custom_rule WHERE cr_id = ?", rule.cr_id))) {
      TUNVEX_THROW(DBException(kWriteFailed), "Failed to delete custom rule, cr_id: [%d]",
                   rule.cr_id);
    }
  });
}

void CustomRuleDbHelper::FetchCustomRule(const DbResult& rows, std::vector<CustomRule>& out) {
  out.clear();
  for (const DbRow& row : rows) {
    out.push_back({std::stoi(row.Text("cr_id")), row.Text("src_url"), row.Text("dst_url")});
  }
}

}  // namespace VOSK::Tunvex
