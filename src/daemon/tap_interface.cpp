#include "daemon/tap_interface.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/clock.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kTunDevice[] = "/dev/net/tun";
constexpr char kBridgeTool[] = "/usr/vosk/sbin/brctl";
constexpr char kStrictPathFilter[] = "1\n";
constexpr char kLoosePathFilter[] = "2\n";
constexpr std::chrono::seconds kCarrierTimeout{2};
constexpr Clock::Duration kCarrierPause{10};

bool IsPortOf(const std::string& bridge, const std::string& name) {
  return VKLIBCFileExist(("/sys/class/net/" + bridge + "/brif/" + name).c_str()) != 0;
}

bool HasDevice(const vosk::UniqueFd& tap) {
  ifreq request{};
  return ioctl(tap.Get(), TUNGETIFF, &request) == 0;
}

bool CreateDevice(const std::string& name, vosk::UniqueFd& tap) {
  ifreq request{};
  // The kernel would take a name with "%" for a pattern, and make up another.
  if (vosk::Contains(name, "%") || !vosk::CopyToBuffer(name, request.ifr_name, IFNAMSIZ)) {
    TUNVEX_ERROR("The specified TAP interface can't be connected");
    return false;
  }
  if (!tap) tap.Reset(open(kTunDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!tap) {
    TUNVEX_ERROR("failed to open dev tun");
    return false;
  }
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(tap.Get(), TUNSETIFF, &request) == 0) return true;
  TUNVEX_ERROR("ioctl(TUNSETIFF) fail");
  return false;
}

// A bridge without an address of its own takes the lowest of its ports'. The device's gets a high
// one, so that the LAN's router does not change its hardware address under its hosts.
bool BringUp(const std::string& name) {
  const vosk::UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  name.copy(request.ifr_name, IFNAMSIZ - 1);
  const auto apply = [&](unsigned long command) {
    return ioctl(control.Get(), command, &request) == 0;
  };
  if (!apply(SIOCGIFHWADDR)) return false;
  request.ifr_hwaddr.sa_data[0] = '\xfe';
  if (!apply(SIOCSIFHWADDR) || !apply(SIOCGIFFLAGS)) return false;
  request.ifr_flags |= IFF_UP;
  return apply(SIOCSIFFLAGS);
}

std::string KernelSetting(const std::string& interface, const char* name) {
  return "/proc/sys/net/ipv4/conf/" + interface + "/" + name;
}

void SetKernelSetting(const std::string& path, std::string_view value) {
  const vosk::UniqueFd file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file || !vosk::WriteAll(file.Get(), value)) {
    TUNVEX_ERROR("Failed to write [%s]: %m", path.c_str());
  }
}

// Our frames come from the leased address. Once that is in use it is either the device's own or
// routed into a tunnel, and the kernel would drop them as forged.
void AcceptLeasedSources(const std::string& bridge) {
  SetKernelSetting(KernelSetting(bridge, "accept_local"), "1\n");
  const std::string filter = KernelSetting(bridge, "rp_filter");
  if (vosk::ReadFile(filter) == kStrictPathFilter ||
      vosk::ReadFile(KernelSetting("all", "rp_filter")) == kStrictPathFilter) {
    SetKernelSetting(filter, kLoosePathFilter);
  }
}

// A bridge that has just got its first port drops what it sends until the kernel has noticed, which
// can take a second. A lost OFFER would cost five.
void AwaitCarrier(const std::string& bridge) {
  const std::string state = "/sys/class/net/" + bridge + "/operstate";
  Clock& clock = Clock::Get();
  const Clock::TimePoint deadline = clock.Steady() + kCarrierTimeout;
  while (vosk::ReadFile(state) == "down\n" && clock.Steady() < deadline) clock.Sleep(kCarrierPause);
}

}  // namespace

bool AttachTapInterface(const std::string& bridge, vosk::UniqueFd& tap) {
  const std::string name = "tap_" + bridge;
  if (IsPortOf(bridge, name)) {
    if (HasDevice(tap)) return true;
    if (RunProgram(kSystemToolLimit, kBridgeTool, "delif", bridge, name) != 0)
      TUNVEX_ERROR("brctl delif failed");
  }
  if (!HasDevice(tap) && !CreateDevice(name, tap)) return false;
  if (!BringUp(name)) {
    TUNVEX_ERROR("Failed to bring %s up: %m", name.c_str());
    return false;
  }
  if (RunProgram(kSystemToolLimit, kBridgeTool, "addif", bridge, name) != 0) {
    TUNVEX_ERROR("brctl addif failed");
    return false;
  }
  AcceptLeasedSources(bridge);
  AwaitCarrier(bridge);
  return true;
}

}  // namespace VOSK::Tunvex
