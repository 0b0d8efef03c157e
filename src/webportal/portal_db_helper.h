#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/enum_utilities.h"

namespace VOSK::Tunvex {

// A grant: one account may use one portal.
struct UserPortal {
  int type = TUNVEX_UG_USER;
  uint32_t id = 0;  // uid or gid
  std::string name;
  int pi_id = 0;

  bool IsValid() const { return type >= TUNVEX_UG_USER && type <= TUNVEX_UG_ALL && !name.empty(); }
};

// An internal web site, published under a short entry name.
struct PortalInfo {
  int pi_id = 0;
  int ph_id = 0;  // its host
  std::string entry;
  std::string name;
  std::string target;  // the host, directly followed by the path
  bool alias = false;
  bool display = false;

  bool IsValid() const { return !entry.empty() && !name.empty() && !target.empty(); }
};

struct UserHistory {
  uint32_t aid = 0;
  std::string entry;
  std::string target;
  std::string web_title;
  std::string web_favicon;

  bool IsValid() const { return !entry.empty() && !target.empty(); }
};

struct UserFavorite {
  uint32_t id = 0;  // uid
  std::string target;
  std::string name;

  bool IsValid() const { return !target.empty() && !name.empty(); }
};

// An account on the list of those that may use the default portals.
struct CustomizeTarget {
  int type = TUNVEX_UG_USER;
  uint32_t id = 0;  // uid or gid
};

// A grant with its portal.
struct Portal {
  UserPortal user_portal;
  PortalInfo portal_info;
};

// The web portal's tables: portals and their hosts, who may use them, and each user's favourites
// and history. Failures are thrown as TunvexException and change nothing, unless noted.
class PortalDbHelper {
 public:
  virtual ~PortalDbHelper() = default;

  // Portals (portal_db_helper.cpp). A host bears the entry of the portal that publishes its root,
  // or else a random one.

  // Fills the two ids; when the entry exists already, with that portal's, and nothing is added. A
  // target without "/" throws std::out_of_range.
  static void AddPortal(PortalInfo& info);
  // The portal's grants go with it.
  static void DelPortal(int pi_id, int ph_id);
  // Deletes and adds in one step, so the portal has new ids and no grants afterwards. Fails when
  // the new entry is another portal's.
  static void SetPortal(PortalInfo& info);
  // Fills all but `ph_id` and `display`. That there is no such portal is a failure.
  static void GetPortal(const std::string& entry, PortalInfo& info);
  // Empty when no portal has the target.
  static std::string FindEntryBy(const std::string& target);
  // Whether a portal other than `entry` publishes this host and path.
  static bool CheckPortalInfoDuplicate(const std::string& entry, const std::string& host,
                                       const std::string& path);
  static std::string GenRandomPortalName();

  // Permissions (portal_db_helper_permission.cpp). What a user may do includes what its groups and
  // all users may.

  // One record a grant: all of them, or those of the user whose portal is displayed.
  static void ListDefaultPortals(std::vector<Portal>& out);
  static void ListUserPortals(const std::string& user, std::vector<Portal>& out);
  // These two skip invalid records. When one cannot be carried out the others still are, and then
  // DBException is thrown.
  static void AddUserPortals(const std::vector<UserPortal>& grants);
  static void DelUserPortals(const std::vector<UserPortal>& grants);

  static void ListDefaultPtPermission(std::vector<CustomizeTarget>& out);
  static void AddDefaultPtPermission(const std::vector<CustomizeTarget>& targets);
  static void ClearDefaultPtPermission();

  // Whether the user is on the default-portal list, has any grant, or has one of this portal.
  static bool CheckUserDefaultPer(uint32_t uid);
  static bool CheckUserInDefaultPt(uint32_t uid);
  static bool CheckUserInDefaultPt(uint32_t uid, const std::string& entry);

  // A user's own records (portal_db_helper_user.cpp).

  static void ListUserFavorite(const std::string& user, std::vector<UserFavorite>& out);
  // Renames the user's favourite with that target, if there is one.
  static void AddUserFavorite(const std::string& user, const UserFavorite& favorite);
  static void DelUserFavorite(const std::string& user, const std::string& target);
  // Newest first.
  static void ListUserHistory(const std::string& user, std::vector<UserHistory>& out);
  static void DelUserHistory(const std::string& user, const std::string& entry);
};

}  // namespace VOSK::Tunvex
