#include <algorithm>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "include/exception.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/file.h"
#include "platform/core/interface.h"
#include "platform/net/lan.h"
#include "tc/tc_machine_control.h"
#include "utils/owners.h"
#include "utils/program.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kNetworkTool[] = "/usr/vosk/sbin/vosknetdtool";
constexpr char kDongleDirectory[] = "/tmp";
constexpr char kDongleFilePrefix[] = "/tmp/usbmodem.info";
constexpr int kDongleValueSize = 128;
constexpr int kListSize = 1024;

constexpr char kOpenVpnInterface[] = "tun0";
constexpr char kSslVpnInterface[] = "tap_vpn";
constexpr char kSstpInterface[] = "tap_sstp";
constexpr std::string_view kVpnNameParts[] = {kOpenVpnInterface, kSslVpnInterface, kSstpInterface};
constexpr std::string_view kVirtualNameParts[] = {"6in4-", "6to4-", "ppp",   "tun",  "lo",
                                                  "tap",   "eth0.", "eth1.", "eth2."};

// Clients' links are numbered from ppp100; the lower numbers are the device's own uplinks.
constexpr size_t kClientLinkNameLength = 6;

bool ContainsAny(std::string_view name, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return vosk::Contains(name, part); });
}

bool IsUp(const std::string& name) { return VKLIBNetIfUp(name.c_str()) != 0; }

bool HasMembers(const TCMachineController& controller, const std::string& bridge) {
  int count = 0;
  controller.GetBridgeIfNum(bridge.c_str(), count);
  return count != 0;
}

std::set<std::string> LanNames() {
  std::set<std::string> names;
  try {
    for (const auto& lan : vosk::net::DI<vosk::net::Lan>::Make()->List()) names.insert(lan.first);
  } catch (const std::runtime_error& error) {
    TUNVEX_ERROR("Get LAN failed: %s", error.what());
  }
  return names;
}

std::vector<std::string> WanNames() {
  if (VKLIBCFileExist(kNetworkTool) == 0) {
    TUNVEX_ERROR("The %s does not exist", kNetworkTool);
    return {};
  }
  const auto output =
      ReadProgram(kListingLimit, kNetworkTool, "--get-interface-by-class", "-4", "wan");
  // A failed listing must not pass for an empty one: the uplinks' classes would go with it.
  if (!output || output->status != 0) {
    TUNVEX_THROW(InternalErrorException(), "Failed to excute cmd [%s]", kNetworkTool);
  }
  std::vector<std::string> names;
  for (const std::string_view line : vosk::SplitLines(output->text)) {
    for (const std::string_view name : vosk::Split(line, ',')) names.emplace_back(name);
  }
  return names;
}

std::string DongleValue(const std::string& state_file, const char* key) {
  char value[kDongleValueSize];
  if (VKLIBCFileGetKeyValue(state_file.c_str(), key, value, sizeof value) > 0) return value;
  throw std::runtime_error(vosk::Format("VKLIBCFileGetKeyValue failed[%s]", key));
}

}  // namespace

void TCMachineController::GetWanAllIfs(std::vector<std::string>& out) {
  const std::set<std::string> lans = LanNames();
  for (const std::string& name : WanNames()) {
    if (IsUp(name) && (!lans.contains(name) || HasMembers(*this, name))) out.push_back(name);
  }
}

void TCMachineController::GetLanAllIfs(std::vector<std::string>& out) {
  for (const std::string& name : LanNames()) {
    if (IsUp(name) && HasMembers(*this, name)) out.push_back(name);
  }
}

int TCMachineController::GetBridgeIfNum(const char* bridge, int& count) const {
  VKLIBSZLIST* list = VKLIBCSzListAlloc(kListSize);
  if (list == nullptr) {
    TUNVEX_ERROR("Failed to alloc pList");
    return VKLIB_FAILURE(VKLIB_ERR_OUT_OF_MEMORY);
  }
  const int result = VKLIBNetBridgeSlaveEnum(bridge, &list);
  const SzList members(list);
  if (result < 0) {
    TUNVEX_ERROR("Failed to get number of slave for bridge [%s].", bridge);
    return -1;
  }
  count = static_cast<int>(members->items.size());
  return 0;
}

std::set<std::string> TCMachineController::GetLTEDongleIfNames() const {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(kDongleDirectory, ignored)) {
    const std::string& path = entry.path().native();
    if (!path.starts_with(kDongleFilePrefix) || !entry.is_regular_file(ignored)) continue;
    try {
      names.insert(GetLTEDongleIfName(path));
    } catch (const std::exception& error) {
      TUNVEX_ERROR("GetLTEDongle Ifname fail: %s", error.what());
    }
  }
  names.erase("");
  return names;
}

std::string TCMachineController::GetLTEDongleIfName(const std::string& state_file) const {
  if (VKLIBCFileExist(state_file.c_str()) == 0) throw std::runtime_error("file is not exist");
  if (DongleValue(state_file, "DONGLE_TYPE") == "TTY") return "";
  return DongleValue(state_file, "USBNET_IFNAME");
}

bool TCMachineController::IsLTEDongle(const std::string& name,
                                      const std::set<std::string>& dongles) const {
  return dongles.contains(name);
}

bool TCMachineController::IsVirtualIf(const std::string& name) const {
  return ContainsAny(name, kVirtualNameParts) || IsLTEDongle(name, GetLTEDongleIfNames());
}

bool TCMachineController::IsVPNIf(const std::string& name) const {
  return (vosk::Contains(name, "ppp") && name.size() == kClientLinkNameLength) ||
         ContainsAny(name, kVpnNameParts);
}

std::string TCMachineController::FindServiceInterface(const std::string& address,
                                                      const std::string& service) {
  switch (Utils::StringToServiceType(service)) {
    case TUNVEX_VPN_L2TP:
    case TUNVEX_VPN_PPTP:
      return ParserIfconfigPPP(address);
    case TUNVEX_VPN_OPENVPN:
      return kOpenVpnInterface;
    case TUNVEX_VPN_SSL:
      return kSslVpnInterface;
    case TUNVEX_VPN_SSTP:
      return kSstpInterface;
    default:
      TUNVEX_THROW(InternalErrorException(), "unknown service");
  }
}

std::string TCMachineController::ParserIfconfigPPP(const std::string& address) {
  return Utils::ParserIfconfigPPP(address);
}

}  // namespace VOSK::Tunvex
