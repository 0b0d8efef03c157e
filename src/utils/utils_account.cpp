#include <boost/lexical_cast.hpp>

#include "platform/base/text.h"
#include "platform/cgi/login.h"
#include "platform/core/account.h"
#include "platform/core/privilege.h"
#include "platform/sdk/user.h"
#include "utils/applications.h"
#include "utils/database.h"
#include "utils/owners.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kLoginSessions[] = "/usr/vosk/etc/private/session/current.users";
constexpr int kNameSize = 1025;

constexpr DbErrors kErrors = {.open_message = "Failed to open database",
                              .open_log = "Failed to open connectivity database",
                              .too_long = ThrowAs<TunvexException>,
                              .failed = ThrowAs<TunvexException>};

DbResult SelectAccount(Database& db, TUNVEX_UG_TYPE type, unsigned id) {
  return db.Run("SELECT aid, name FROM account WHERE type = ? AND id = ?", type, id);
}

void UpdateAccount(Database& db, TUNVEX_UG_TYPE type, unsigned id, const std::string& name) {
  if (SelectAccount(db, type, id).First().Text("name") == name) return;
  // One statement, because another process may be meeting the same account right now.
  db.Run(
      "INSERT INTO account (type, id, name) VALUES (?, ?, ?) "
      "ON CONFLICT (type, id) DO UPDATE SET name = excluded.name",
      type, id, name);
}

std::optional<unsigned> FindAccountID(TUNVEX_UG_TYPE type, unsigned id) {
  Database db(kErrors);
  const DbResult rows = SelectAccount(db, type, id);
  if (rows.Empty()) return std::nullopt;
  return rows.First().Number<unsigned>("aid");
}

void RequireUserOrGroup(TUNVEX_UG_TYPE type) {
  if (type == TUNVEX_UG_USER || type == TUNVEX_UG_GROUP) return;
  TUNVEX_THROW(InternalErrorException(), "Unknown ug type: %d", type);
}

template <auto Free, class Record>
std::optional<std::string> NameFrom(int (*find)(unsigned, Record**), unsigned id) {
  Record* record = nullptr;
  if (find(id, &record) != 0) return std::nullopt;
  return vosk::Owner<Record, Free>(record)->name;
}

std::string NameOf(TUNVEX_UG_TYPE type, unsigned id) {
  RequireUserOrGroup(type);
  const bool user = type == TUNVEX_UG_USER;
  if (const auto name = user ? NameFrom<VOSKUserFree>(VOSKUserGetByUID, id)
                             : NameFrom<VOSKGroupFree>(VOSKGroupGetByGID, id)) {
    Utils::UpdateAccountDb(type, id, *name);
    return *name;
  }
  std::string last_known;
  if (Utils::LookupAccountDb(type, id, last_known)) return last_known;
  TUNVEX_THROW(InternalErrorException(), "Failed to get %s [%d]",
               user ? "user by uid" : "group by gid", static_cast<int>(id));
}

std::string RealUserName(const std::string& name) {
  std::string login = Utils::StripDuplicateEsacpeChar(name);
  char buffer[kNameSize];
  if (VOSKUserLoginNameConvert(login.c_str(), buffer, sizeof buffer) >= 1) login = buffer;
  return VKLIBUserRealNameGet(login.c_str(), buffer, sizeof buffer) < 0 ? login : buffer;
}

std::string RealGroupName(const std::string& name) {
  const std::string group = Utils::StripDuplicateEsacpeChar(name);
  char buffer[kNameSize];
  return VKLIBGroupRealNameGet(group.c_str(), buffer, sizeof buffer) < 0 ? group : buffer;
}

// The accounts go into a table of the connection's own, since a user may have more groups than a
// statement can name. They are found by the system's ids alone: an account that the database has
// not met has been granted nothing.
Sql SelectAccounts(Database& db, unsigned uid, const std::vector<unsigned>& gids) {
  constexpr ptrdiff_t kGroupsPerStatement = 300;  // of up to 11 characters each
  db.Run(
      "CREATE TEMP TABLE IF NOT EXISTS user_accounts (aid INTEGER PRIMARY KEY); "
      "DELETE FROM user_accounts; "
      "INSERT INTO user_accounts SELECT aid FROM account WHERE type = ? AND id = ? OR type = ?",
      TUNVEX_UG_USER, uid, TUNVEX_UG_ALL);
  for (auto from = gids.begin(); from != gids.end();) {
    const auto to = from + std::min(kGroupsPerStatement, gids.end() - from);
    db.Run(
        "INSERT OR IGNORE INTO user_accounts SELECT aid FROM account WHERE type = ? AND id IN (?)",
        TUNVEX_UG_GROUP, std::vector<unsigned>(from, to));
    from = to;
  }
  return {"SELECT aid FROM temp.user_accounts"};
}

}  // namespace

void Utils::UpdateAccountDb(TUNVEX_UG_TYPE type, unsigned id, const std::string& name) {
  if (name.empty()) {
    TUNVEX_ERROR("ugid(%d) has empty name", static_cast<int>(id));
    return;
  }
  Database db(kErrors);
  UpdateAccount(db, type, id, name);
}

Utils::KnownUsers Utils::FindUsers(const std::set<std::string>& users) {
  std::set<std::string> logins;
  for (const std::string& user : users) logins.insert(StripDuplicateEsacpeChar(user));
  const KnownUsers found = VOSKUsersGetIDs(logins);
  KnownUsers known;
  for (const std::string& user : users) {
    const auto ids = found.find(StripDuplicateEsacpeChar(user));
    if (ids != found.end() && !ids->second.name.empty()) known.emplace(user, ids->second);
  }
  return known;
}

void Utils::TransUserAccounts(const KnownUsers& users, std::map<std::string, unsigned>& ids) {
  std::map<std::string, unsigned> found;
  Database db(kErrors);
  for (const auto& [user, known] : users) {
    UpdateAccount(db, TUNVEX_UG_USER, known.uid, known.name);
    found[user] = known.uid;
  }
  ids = std::move(found);
}

bool Utils::LookupAccountDb(TUNVEX_UG_TYPE type, unsigned id, std::string& name) {
  name.clear();
  Database db(kErrors);
  name = SelectAccount(db, type, id).First().Text("name");
  return !name.empty();
}

bool Utils::LookupAccountDb(TUNVEX_UG_TYPE type, const std::string& name, unsigned& id) {
  id = 0;
  Database db(kErrors);
  const DbResult rows = db.Run("SELECT id FROM account WHERE type = ? AND name = ?", type, name);
  id = rows.First().Number<unsigned>("id");
  return id != 0;
}

void Utils::TransAccount(TUNVEX_UG_TYPE type, unsigned id, std::string& name) {
  name = type == TUNVEX_UG_ALL ? "all" : AsBaseException([&] { return NameOf(type, id); });
}

void Utils::TransAccount(TUNVEX_UG_TYPE type, const std::string& name, unsigned& id) {
  if (type == TUNVEX_UG_ALL) return;
  RequireUserOrGroup(type);
  const bool user = type == TUNVEX_UG_USER;
  const std::string real = user ? RealUserName(name) : RealGroupName(name);
  if ((user ? VOSKUserGetUGID(real.c_str(), &id, nullptr) : VOSKGroupGetGID(real.c_str(), &id)) ==
      0) {
    UpdateAccountDb(type, id, real);
  } else if (!LookupAccountDb(type, name, id)) {
    TUNVEX_THROW(InternalErrorException(user ? "Failed to get UID" : ""), "Failed to get %s [%s]",
                 user ? "user" : "group", real.c_str());
  }
}

std::string Utils::AIDToName(unsigned aid) {
  Database db(kErrors);
  const DbResult rows = db.Run("SELECT type, id FROM account WHERE aid = ?", aid);
  if (rows.Empty()) {
    TUNVEX_THROW(TunvexException("Can not AID in DB"), "Can not AID [%d] in DB",
                 static_cast<int>(aid));
  }
  std::string name;
  TransAccount(rows.First().Number<TUNVEX_UG_TYPE>("type"), rows.First().Number<unsigned>("id"),
               name);
  return name;
}

unsigned Utils::GetDBAccountID(TUNVEX_UG_TYPE type, unsigned id) {
  if (const auto aid = FindAccountID(type, id)) return *aid;
  std::string name;
  TransAccount(type, id, name);  // adds the row
  if (const auto aid = FindAccountID(type, id)) return *aid;
  TUNVEX_THROW(TunvexException("Failed to find uid"), "Failed to find uid[%d]",
               static_cast<int>(id));
}

unsigned Utils::GetDBAccountID(TUNVEX_UG_TYPE type, const std::string& name) {
  unsigned id = 0;
  TransAccount(type, name, id);
  return GetDBAccountID(type, id);
}

std::vector<unsigned> Utils::GetGroupIDs(const std::string& user) {
  const SzList groups(VKLIBGroupInfoListGet(RealUserName(user).c_str()));
  if (!groups) {
    TUNVEX_THROW(InternalErrorException("Failed to list gids"), "Failed to list gids of user [%s]",
                 user.c_str());
  }
  std::vector<unsigned> gids;
  for (const std::string& gid : groups->items) gids.push_back(std::stoul(gid));
  return gids;
}

// The system's records come first, since the database's cost a connection each. Where the system
// has forgotten the user, the last name or id that the database knows leads to the failure to list
// its groups.
Sql Utils::SelectUserAccounts(Database& db, const std::string& user) {
  const auto [uid, gids] = GetUserAndGroupIDs(user);
  return SelectAccounts(db, uid, gids);
}

std::pair<unsigned, std::vector<unsigned>> Utils::GetUserAndGroupIDs(const std::string& user) {
  unsigned uid = 0;
  if (VOSKUserGetUGID(RealUserName(user).c_str(), &uid, nullptr) != 0) {
    TransAccount(TUNVEX_UG_USER, user, uid);
  }
  return {uid, GetGroupIDs(user)};
}

Sql Utils::SelectUserAccounts(Database& db, unsigned uid) {
  std::string name;
  if (const auto known = NameFrom<VOSKUserFree>(VOSKUserGetByUID, uid)) {
    name = *known;
  } else {
    TransAccount(TUNVEX_UG_USER, uid, name);
  }
  return SelectAccounts(db, uid, GetGroupIDs(name));
}

bool Utils::IsLocalUser(const std::string& name) {
  VOSKUSER* record = nullptr;
  const bool local = VOSKUserGetLocal(name.c_str(), &record) == 0;
  VOSKUserFree(record);
  return local;
}

void Utils::TransFullName(const std::string& name, std::string& out) { out = RealUserName(name); }

void Utils::TransTargets(const std::string& text, std::vector<UserTarget>& targets) {
  targets.clear();
  for (const std::string_view item : vosk::Split(text, ',')) {
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      TUNVEX_ERROR("target is wrong format: %s", std::string(item).c_str());
      continue;
    }
    const bool user = boost::lexical_cast<int>(item.data(), colon) == 0;
    targets.push_back({user ? 0U : 1U, std::string(item.substr(colon + 1))});
  }
}

bool Utils::GetUserStatus(const std::string& name) {
  return VOSKUserCheckExpired(name.c_str()) == 1;
}

bool Utils::HasPriv(const char* user, TUNVEX_VPN_TYPE type, const char* ip) {
  const char* application = ApplicationOf(type);
  if (application == nullptr) {
    TUNVEX_THROW(InternalErrorException("Not supported app-priv type"),
                 "Not support app-priv type: %d", type);
  }
  return VKLIBAppPrivUserHas(user, application, ip) == 1;
}

int Utils::CheckLoginBySid(const char* sid, const char* ip, char* user, int size) {
  VOSK_CGI cgi;
  VoskCgiInitEx(&cgi, VKLIBCConfGetQIMOSTimeout(), kLoginSessions);
  return VoskCgiIsAuthorizedEx(&cgi, sid, ip, user, size);
}

}  // namespace VOSK::Tunvex
