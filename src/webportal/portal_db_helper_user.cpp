#include "utils/database.h"
#include "utils/utils.h"
#include "webportal/portal_db_helper.h"

namespace VOSK::Tunvex {

void PortalDbHelper::ListUserFavorite(const std::string& user, std::vector<UserFavorite>& out) {
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  Database db({.failed_message = "Failed to list user favorites"});
  const DbResult rows = db.Run(
      "SELECT id, target, user_favorite.name FROM user_favorite JOIN account USING (aid) "
      "WHERE aid = ?",
      aid);
  out.clear();
  for (const DbRow& row : rows) {
    out.push_back({row.Number<uint32_t>("id"), row.Text("target"), row.Text("name")});
  }
}

void PortalDbHelper::AddUserFavorite(const std::string& user, const UserFavorite& favorite) {
  if (!favorite.IsValid()) TUNVEX_FAIL(InternalErrorException, "user favorite is not valid");
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  Database db({.failed_message = "Failed to add user favorite"});
  db.Run(
      "INSERT INTO user_favorite (aid, target, name) VALUES (?, ?, ?) "
      "ON CONFLICT (aid, target) DO UPDATE SET name = excluded.name",
      aid, favorite.target, favorite.name);
}

void PortalDbHelper::DelUserFavorite(const std::string& user, const std::string& target) {
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  Database db({.failed_message = "Failed to delete user favorite"});
  db.Run("DELETE FROM user_favorite WHERE aid = ? AND target = ?", aid, target);
}

void PortalDbHelper::ListUserHistory(const std::string& user, std::vector<UserHistory>& out) {
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  Database db({.failed_message = "Failed to list user history"});
  const DbResult rows = db.Run("SELECT * FROM user_history WHERE aid = ? ORDER BY time DESC", aid);
  out.clear();
  for (const DbRow& row : rows) {
    out.push_back({aid, row.Text("entry"), row.Text("target"), row.Text("web_title"),
                   row.Text("web_favicon")});
  }
}

void PortalDbHelper::DelUserHistory(const std::string& user, const std::string& entry) {
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  Database db({.failed_message = "Failed to delete user history"});
  db.Run("DELETE FROM user_history WHERE aid = ? AND entry = ?", aid, entry);
}

}  // namespace VOSK::Tunvex
