#include "platform/core/account.h"

#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/file.h"

namespace {

constexpr char kSystemSettings[] = "/etc.defaults/voskinfo.conf";
constexpr int kDefaultLoginTimeout = 900;

int DeliverName(const std::optional<vosk::Account>& account, char* buffer, int size) {
  if (!account) return VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
  return vosk::CopyToBuffer(account->name, buffer, size) ? 0
                                                         : VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
}

}  // namespace

int VKLIBUserRealNameGet(const char* name, char* buffer, int size) {
  return DeliverName(vosk::FindUser(name), buffer, size);
}

int VKLIBGroupRealNameGet(const char* name, char* buffer, int size) {
  return DeliverName(vosk::FindGroup(name), buffer, size);
}

VKLIBSZLIST* VKLIBGroupInfoListGet(const char* user) {
  const std::optional<vosk::Account> account = vosk::FindUser(user);
  if (!account) return nullptr;
  VKLIBSZLIST groups;
  for (const gid_t gid : vosk::GroupsOf(*account)) groups.items.push_back(std::to_string(gid));
  return new VKLIBSZLIST(std::move(groups));
}

int VKLIBCConfGetQIMOSTimeout() {
  char seconds[16] = "";
  VKLIBCFileGetKeyValue(kSystemSettings, "login_timeout", seconds, sizeof seconds);
  return vosk::ParseNumber<int>(seconds).value_or(kDefaultLoginTimeout);
}
