#include "utils/database.h"
#include "utils/utils.h"
#include "webportal/portal_db_helper.h"

namespace VOSK::Tunvex {
namespace {

constexpr DbErrors kListErrors = {.failed_message = "Failed to list default portals"};
constexpr DbErrors kSetErrors = {.failed_message = "Failed to set portal info"};
constexpr DbErrors kCheckErrors = {.failed_message = "Failed to get user's permission"};

template <class Account>
unsigned AccountIdOf(const Account& account) {
  return Utils::GetDBAccountID(static_cast<TUNVEX_UG_TYPE>(account.type), account.id);
}

// Whether the statement gives a row for the user, whose accounts fill its first "?".
template <class... Values>
bool AnyRowFor(const DbErrors& errors, uint32_t uid, SqlPattern statement,
               const Values&... values) {
  Database db(errors);
  const Sql grantees = Utils::SelectUserAccounts(db, uid);
  return !db.Run(statement, grantees, values...).Empty();
}

Portal ReadPortal(const DbRow& row) {
  Portal portal = {.user_portal = {.type = row.Number<int>("type"),
                                   .id = row.Number<uint32_t>("id"),
                                   .pi_id = row.Number<int>("pi_id")},
                   .portal_info = {.pi_id = row.Number<int>("pi_id"),
                                   .ph_id = row.Number<int>("ph_id"),
                                   .entry = row.Text("entry"),
                                   .name = row.Text("name"),
                                   .target = row.Text("host") + row.Text("path"),
                                   .alias = row.Text("alias") == "TRUE",
                                   .display = row.Text("display") == "TRUE"}};
  Utils::TransAccount(row.Number<TUNVEX_UG_TYPE>("type"), portal.user_portal.id,
                      portal.user_portal.name);
  return portal;
}

std::vector<Portal> ListGrants(Database& db, const Sql& filter) {
  const DbResult rows = db.Run(
      "SELECT portal_info.*, type, id, host FROM user_portals JOIN portal_info USING (pi_id) "
      "JOIN portal_host USING (ph_id) JOIN account USING (aid) ?",
      filter);
  std::vector<Portal> portals;
  for (const DbRow& row : rows) portals.push_back(ReadPortal(row));
  return portals;
}

// Runs `statement`, which takes an account id and a portal id, for each grant. False when any
// failed.
bool RunForGrants(Database& db, const std::vector<UserPortal>& grants, SqlPattern statement,
                  const char* failure) {
  std::vector<Sql> statements;
  for (const UserPortal& grant : grants) {
    if (grant.IsValid()) {
      statements.push_back(db.Compose(statement, AccountIdOf(grant), grant.pi_id));
    } else {
      TUNVEX_ERROR("Invalid user portal, skip it.");
    }
  }

  Database::Transaction transaction(db);
  bool complete = true;
  for (const Sql& sql : statements) {
    if (db.TryRun(sql)) continue;
    TUNVEX_ERROR("%s", failure);
    complete = false;
  }
  transaction.Commit();
  return complete;
}

void ChangeGrants(const std::vector<UserPortal>& grants, SqlPattern statement,
                  const char* failure) {
  Database db({.failed_message = failure});
  if (!AsBaseException([&] { return RunForGrants(db, grants, statement, failure); })) {
    throw DBException(failure);
  }
}

}  // namespace

void PortalDbHelper::ListDefaultPortals(std::vector<Portal>& out) {
  Database db(kListErrors);
  out = ListGrants(db, {});
}

void PortalDbHelper::ListUserPortals(const std::string& user, std::vector<Portal>& out) {
  Database db(kListErrors);
  const Sql grantees = Utils::SelectUserAccounts(db, user);
  out = ListGrants(db, db.Compose("WHERE aid IN (?) AND display = 'TRUE'", grantees));
}

void PortalDbHelper::AddUserPortals(const std::vector<UserPortal>& grants) {
  ChangeGrants(grants, "INSERT INTO user_portals (aid, pi_id) VALUES (?, ?) ON CONFLICT DO NOTHING",
               "Failed to add user portal");
}

void PortalDbHelper::DelUserPortals(const std::vector<UserPortal>& grants) {
  ChangeGrants(grants, "DELETE FROM user_portals WHERE aid = ? AND pi_id = ?",
               "Failed to del user portal");
}

void PortalDbHelper::ListDefaultPtPermission(std::vector<CustomizeTarget>& out) {
  const DbResult rows =
      Database(kListErrors)
          .Run("SELECT type, id FROM default_portal_permission JOIN account USING (aid)");
  out.clear();
  for (const DbRow& row : rows)
    out.push_back({row.Number<int>("type"), row.Number<uint32_t>("id")});
}

void PortalDbHelper::AddDefaultPtPermission(const std::vector<CustomizeTarget>& targets) {
  std::vector<unsigned> aids;
  aids.reserve(targets.size());
  for (const CustomizeTarget& target : targets) aids.push_back(AccountIdOf(target));

  Database db(kSetErrors);
  Database::Transaction transaction(db);
  for (const unsigned aid : aids) {
    db.Run("INSERT INTO default_portal_permission (aid) VALUES (?) ON CONFLICT DO NOTHING", aid);
  }
  transaction.Commit();
}

void PortalDbHelper::ClearDefaultPtPermission() {
  Database(kSetErrors).Run("DELETE FROM default_portal_permission");
}

bool PortalDbHelper::CheckUserDefaultPer(uint32_t uid) {
  return AnyRowFor(kCheckErrors, uid,
                   "SELECT aid FROM default_portal_permission WHERE aid IN (?) LIMIT 1");
}

bool PortalDbHelper::CheckUserInDefaultPt(uint32_t uid) {
  return AnyRowFor(kCheckErrors, uid, "SELECT aid FROM user_portals WHERE aid IN (?) LIMIT 1");
}

bool PortalDbHelper::CheckUserInDefaultPt(uint32_t uid, const std::string& entry) {
  return AnyRowFor({.failed_message = "Failed to check user's permission"}, uid,
                   "SELECT aid FROM user_portals JOIN portal_info USING (pi_id) "
                   "WHERE aid IN (?) AND entry = ? LIMIT 1",
                   entry);
}

}  // namespace VOSK::Tunvex
