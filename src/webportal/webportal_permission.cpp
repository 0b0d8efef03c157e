#include "utils/utils.h"
#include "webportal/portal_db_helper.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr uint32_t kAdminUid = 1024;

uint32_t UidOf(const std::string& user) {
  unsigned uid = 0;
  Utils::TransAccount(TUNVEX_UG_USER, user, uid);
  return uid;
}

}  // namespace

bool WebPortal::CheckUserHasDefaultPer(uint32_t uid) {
  if (uid == kAdminUid) return true;
  switch (WebPortal().conf.default_permission) {
    case WPConf::kEverybody:
      return true;
    case WPConf::kNobody:
      return false;
    default:
      return PortalDbHelper::CheckUserDefaultPer(uid);
  }
}

bool WebPortal::CheckUserHasDefaultPer(const std::string& user) {
  return user == "admin" || CheckUserHasDefaultPer(UidOf(user));
}

bool WebPortal::CheckUserHasPer(uint32_t uid) {
  return CheckUserHasDefaultPer(uid) || PortalDbHelper::CheckUserInDefaultPt(uid);
}

bool WebPortal::CheckUserHasPer(const std::string& user) { return CheckUserHasPer(UidOf(user)); }

bool WebPortal::CheckUserHasSitesPer(uint32_t uid, const std::string& entry) {
  return uid == kAdminUid || PortalDbHelper::CheckUserInDefaultPt(uid, entry);
}

}  // namespace VOSK::Tunvex
