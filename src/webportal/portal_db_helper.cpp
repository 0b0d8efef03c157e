#include "webportal/portal_db_helper.h"

#include <random>

#include "utils/database.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSetFailed[] = "Failed to set portal info";

const char* ToFlag(bool value) { return value ? "TRUE" : "FALSE"; }

struct Target {
  std::string host;
  std::string path;
};

Target CheckedTarget(const PortalInfo& info) {
  if (!info.IsValid()) TUNVEX_FAIL(InternalErrorException, "Portal info is not valid");
  const size_t slash = info.target.find('/');
  return {info.target.substr(0, slash), info.target.substr(slash)};
}

void Delete(Database& db, int pi_id, int ph_id) {
  db.Run(
      "DELETE FROM portal_info WHERE pi_id = ?; "
      "DELETE FROM portal_host WHERE ph_id NOT IN (SELECT ph_id FROM portal_info); "
      "UPDATE portal_host SET entry = ? WHERE ph_id = ? "
      "AND entry NOT IN (SELECT entry FROM portal_info WHERE ph_id = portal_host.ph_id)",
      pi_id, PortalDbHelper::GenRandomPortalName(), ph_id);
}

// The new portal's ids. No row when the entry is taken, and the caller must then roll back.
DbResult Insert(Database& db, const PortalInfo& info, const Target& target) {
  if (target.path == "/") {
    db.Run(
        "INSERT INTO portal_host (entry, host) VALUES (?, ?) "
        "ON CONFLICT (host) DO UPDATE SET entry = excluded.entry",
        info.entry, target.host);
  } else {
    db.Run("INSERT INTO portal_host (entry, host) VALUES (?, ?) ON CONFLICT (host) DO NOTHING",
           PortalDbHelper::GenRandomPortalName(), target.host);
  }
  return db.Run(
      "INSERT INTO portal_info (entry, name, path, display, alias, ph_id) "
      "SELECT ?, ?, ?, ?, ?, ph_id FROM portal_host WHERE host = ? "
      "ON CONFLICT (entry) DO NOTHING RETURNING pi_id, ph_id",
      info.entry, info.name, target.path, ToFlag(info.display), ToFlag(info.alias), target.host);
}

void TakeIds(const DbResult& rows, PortalInfo& info) {
  info.pi_id = rows.First().Number<int>("pi_id");
  info.ph_id = rows.First().Number<int>("ph_id");
}

}  // namespace

void PortalDbHelper::AddPortal(PortalInfo& info) {
  const Target target = CheckedTarget(info);
  Database db({.failed_message = kSetFailed});
  Database::Transaction transaction(db);
  const DbResult added = Insert(db, info, target);
  if (added.Empty()) {
    TakeIds(db.Run("SELECT pi_id, ph_id FROM portal_info WHERE entry = ?", info.entry), info);
    return;
  }
  transaction.Commit();
  TakeIds(added, info);
}

void PortalDbHelper::DelPortal(int pi_id, int ph_id) {
  Database db({.failed_message = "Failed to del portal info"});
  Delete(db, pi_id, ph_id);
}

// Another administrator may have deleted the portal since this one listed it, and an edit must not
// bring it back.
void PortalDbHelper::SetPortal(PortalInfo& info) {
  const Target target = CheckedTarget(info);
  Database db({.failed_message = kSetFailed});
  Database::Transaction transaction(db);
  if (db.Run("DELETE FROM portal_info WHERE pi_id = ? RETURNING pi_id", info.pi_id).Empty()) {
    TUNVEX_THROW(DBException("No such portal"), "No portal has the id [%d]", info.pi_id);
  }
  Delete(db, info.pi_id, info.ph_id);
  const DbResult added = Insert(db, info, target);
  if (added.Empty()) TUNVEX_FAIL(DBException, kSetFailed);
  transaction.Commit();
  TakeIds(added, info);
}

void PortalDbHelper::GetPortal(const std::string& entry, PortalInfo& info) {
  Database db({.failed_message = "Failed to get portal info"});
  const DbResult rows = db.Run(
      "SELECT pi_id, name, host || path AS target, alias FROM portal_info "
      "JOIN portal_host USING (ph_id) WHERE portal_info.entry = ?",
      entry);
  if (rows.Empty()) {
    TUNVEX_THROW(DBException("No such portal"), "No portal has the entry [%s]", entry.c_str());
  }
  const DbRow row = rows.First();
  info.pi_id = row.Number<int>("pi_id");
  info.entry = entry;
  info.name = row.Text("name");
  info.target = row.Text("target");
  info.alias = row.Text("alias") == ToFlag(true);
}

std::string PortalDbHelper::FindEntryBy(const std::string& target) {
  Database db;
  const std::optional<DbResult> rows =
      db.TryRun(db.Compose("SELECT portal_info.entry FROM portal_info "
                           "JOIN portal_host USING (ph_id) WHERE host || path = ? ORDER BY pi_id",
                           target));
  if (rows) return rows->First().Text("entry");
  TUNVEX_THROW(DBException("Failed to find entry"), "Failed to find entry by %s", target.c_str());
}

bool PortalDbHelper::CheckPortalInfoDuplicate(const std::string& entry, const std::string& host,
                                              const std::string& path) {
  Database db({.failed_message = "check target duplicate failed"});
  const DbResult others = db.Run(
      "SELECT pi_id FROM portal_info JOIN portal_host USING (ph_id) "
      "WHERE portal_info.entry != ? AND host = ? AND path = ?",
      entry, host, path);
  return !others.Empty();
}

// An entry is part of a public address, so one name must not give the next away.
std::string PortalDbHelper::GenRandomPortalName() {
  constexpr std::string_view kCharacters = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr size_t kLength = 8;
  std::random_device entropy;
  std::string name(kLength, '\0');
  for (char& c : name) c = kCharacters[entropy() % kCharacters.size()];
  return name;
}

}  // namespace VOSK::Tunvex
