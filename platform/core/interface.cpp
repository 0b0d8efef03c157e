#include "platform/core/interface.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <filesystem>

#include "platform/base/line_file.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/core/error.h"

namespace {

constexpr char kNetworkSettings[] = "/usr/vosk/etc/network.conf";

std::optional<VKLIB_NET_ROLE> ParseRole(const std::optional<std::string>& name) {
  if (name == "lan") return VKLIB_NET_ROLE::kLan;
  if (name == "wan") return VKLIB_NET_ROLE::kWan;
  if (name == "pppoe") return VKLIB_NET_ROLE::kPppoe;
  return std::nullopt;
}

std::optional<VKLIB_NET_INTERFACE> ParseInterface(const vosk::LineFile& settings,
                                                  const std::string& name) {
  VKLIB_NET_INTERFACE entry{};
  const std::optional<VKLIB_NET_ROLE> role = ParseRole(settings.Get(name, "role"));
  if (!role || !vosk::CopyToBuffer(name, entry.name, sizeof entry.name)) return std::nullopt;
  entry.role = *role;
  entry.number = vosk::ParseNumber<int>(settings.Get(name, "number").value_or("")).value_or(0);
  settings.Get(name, "label").value_or(name).copy(entry.label, sizeof entry.label - 1);
  return entry;
}

}  // namespace

int VKLIBNetGetInterfaceInfo(VKLIB_NET_INTERFACE* list, int capacity, int kind) {
  const std::optional<vosk::LineFile> settings = vosk::LineFile::Load(kNetworkSettings);
  if (!settings) return VKLIB_FAILURE(VKLIB_ERR_READ);

  int count = 0;
  for (const std::string& name : settings->Sections()) {
    const std::optional<VKLIB_NET_INTERFACE> entry = ParseInterface(*settings, name);
    if (!entry || (kind == VKLIB_NET_WIRED && entry->role == VKLIB_NET_ROLE::kPppoe)) continue;
    if (count < capacity) list[count++] = *entry;
  }
  return count;
}

int VKLIBNetIfUp(const char* name) {
  const vosk::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  return vosk::CopyToBuffer(name, request.ifr_name, sizeof request.ifr_name) &&
         ioctl(fd.Get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
}

int VKLIBNetBridgeSlaveEnum(const char* bridge, VKLIBSZLIST** members) {
  std::error_code error;
  int count = 0;
  std::filesystem::directory_iterator member(vosk::Format("/sys/class/net/%s/brif", bridge), error);
  for (; !error && member != end(member); member.increment(error), ++count) {
    if (VKLIBCSzListPush(members, member->path().filename().c_str()) < 0) return -1;
  }
  return error ? VKLIB_FAILURE(VKLIB_ERR_READ) : count;
}
