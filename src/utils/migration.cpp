#include "utils/migration.h"

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/file.h"
#include "platform/sdk/user.h"
#include "utils/applications.h"
#include "utils/file_utils.h"
#include "utils/migration_formats.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kOldPrivilegeFile[] = TUNVEX_OLD_PACKAGE "/etc/privilege";
constexpr char kDhcpRangeFile[] = "/etc/dhcpd/dhcpd-range.conf";

enum PartState : int { NOT_RUN, RUNNING, FINISHED };

struct Permission {
  int bit;
  TUNVEX_VPN_TYPE service;
};

constexpr Permission kPermissions[] = {
    {1, TUNVEX_VPN_PPTP}, {2, TUNVEX_VPN_L2TP}, {4, TUNVEX_VPN_OPENVPN}};
constexpr int kAllPermissions = 7;

template <class Work>
void RunPart(VPNConf& state, const char* key, Work work) {
  state.SetNumber(key, RUNNING);
  state.Save();
  work();
  state.SetNumber(key, FINISHED);
  state.Save();
}

void RemoveOldDhcpRanges() {
  try {
    for (const char* key : {"ppp200", "ppp300"})
      FileUtils::FileSetLine(kDhcpRangeFile, key, nullptr);
  } catch (const TunvexException&) {
    TUNVEX_ERROR("Failed to remove dhcp range.");
  }
}

// The older package allowed everything to a user without a line. A garbled line, a mask outside the
// three bits among them, allows nothing.
int OldMask(const std::optional<std::string>& line) {
  if (!line) return kAllPermissions;
  const std::optional<int> mask = vosk::ParseNumber<int>(*line);
  return mask && *mask >= 0 && *mask <= kAllPermissions ? *mask : 0;
}

std::map<std::string, int> ReadOldMasks() {
  std::vector<SDK::User> users;
  if (!SDK::User::EnumUsers(users)) {
    TUNVEX_THROW(InternalErrorException(), "Permission Migration failed");
  }
  const vosk::LineFile privileges = LoadOldFile(kOldPrivilegeFile).value_or(vosk::LineFile());
  std::map<std::string, int> masks;
  for (const SDK::User& user : users) {
    masks[user.GetName()] = OldMask(privileges.Get(user.GetName()));
  }
  return masks;
}

}  // namespace

void Migration::AutoMigration(int mask) {
  VPNConf state("Migration");
  state.SetFlag("migrated", true);
  for (const char* key : {"config", "permission", "db"}) state.SetNumber(key, NOT_RUN);
  state.Save();

  if ((mask & PART_CONFIG) != 0) {
    RunPart(state, "config", [this] {
      OpenVPNServerMigration();
      RemoveOldDhcpRanges();
      L2TPServerMigration();
      PPTPServerMigration();
      VPNServerConfigRestore();
    });
  }
  if ((mask & PART_PERMISSION) != 0)
    RunPart(state, "permission", [this] { PermissionMigration(); });
  if ((mask & PART_DB) != 0) RunPart(state, "db", [this] { VPNDBMigration(); });
}

void Migration::VPNServerConfigRestore() {
  if (!vosk::RemoveFile(kOldSettingsFile) || VKLIBCFileTouch(kOldSettingsFile) < 0) {
    TUNVEX_ERROR("VPNServerConfigRestore failed.");
  }
}

void Migration::PermissionMigration() {
  AsBaseException([this] {
    std::vector<VKLIB_APP_PRIV_RULE> rules;
    AppendRuleList(rules, ReadOldMasks());
    if (VKLIBAppPrivRuleSet(rules) >= 0) return;
    TUNVEX_THROW(InternalErrorException(), "VKLIBAppPrivRuleSet failed.[0x%04X %s:%d]",
                 VKLIBCErrGet(), VKLIBCErrorGetFile(), VKLIBCErrorGetLine());
  });
}

void Migration::AppendRuleList(std::vector<VKLIB_APP_PRIV_RULE>& rules,
                               std::map<std::string, int> masks) {
  masks.erase("admin");
  masks.erase("guest");
  for (const auto& entry : masks) {
    unsigned uid = -1;
    AsBaseException([&] { Utils::TransAccount(TUNVEX_UG_USER, entry.first, uid); });
    for (const Permission& permission : kPermissions) {
      if ((entry.second & permission.bit) == 0) continue;
      rules.push_back({VKLIB_APP_PRIV_USER,
                       uid,
                       ApplicationOf(permission.service),
                       {VKLIB_APP_PRIV_ANY_ADDRESS}});
    }
  }
}

}  // namespace VOSK::Tunvex
