#include "utils/utils.h"

#include <fcntl.h>
#include <net/ethernet.h>
#include <sys/stat.h>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/core/file.h"
#include "platform/net/dhcp_server.h"
#include "platform/webapi/api_runner.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "utils/service_sections.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kVpnClientState[] = "/tmp/vpnc_current";
constexpr int kTrafficDataRotateDays = 7;

// The space is claimed before the first byte changes, so that a full disk leaves the old content.
bool RewriteInPlace(int fd, std::string_view content) {
  struct stat old {};
  if (fstat(fd, &old) != 0) return false;
  const auto size = static_cast<off_t>(content.size());
  if (const int error = posix_fallocate(fd, 0, size); error != 0) {
    if (ftruncate(fd, old.st_size) == 0) errno = error;
    return false;
  }
  return vosk::WriteAll(fd, content) && ftruncate(fd, size) == 0 && fsync(fd) == 0;
}

}  // namespace

int Utils::ExecAPI(Json::Value& response, const std::string& api, int version,
                   const std::string& method, const Json::Value& params) {
  APIRunner::Exec(response, api, version, method, params, "admin");
  if (Member(response, "success") != true) {
    TUNVEX_ERROR("Failed to get API response: api name=%s", api.c_str());
    return -1;
  }
  if (!response.isMember("data")) {
    TUNVEX_ERROR("Failed to get API response format: api name=%s param=%s, resp=%s", api.c_str(),
                 WriteJson(params).c_str(), WriteJson(response).c_str());
    return -1;
  }
  return 0;
}

void Utils::OpenDomainSocket(int& fd, const char* path) {
  fd = -1;
  fd = ConnectTo(path).Release();
}

void Utils::CloseDomainSocket(int& fd) {
  if (fd != -1) close(std::exchange(fd, -1));
}

TUNVEX_VPN_TYPE Utils::StringToServiceType(const std::string& name) {
  for (int number = TUNVEX_VPN_ALL; number < TUNVEX_VPN_UNKNOWN; ++number) {
    const auto type = static_cast<TUNVEX_VPN_TYPE>(number);
    if (EnumMap<TUNVEX_VPN_TYPE>::ToName(type) == name) return type;
  }
  return TUNVEX_VPN_UNKNOWN;
}

void Utils::TypeToInterface(TUNVEX_VPN_TYPE type, std::string& iface) {
  for (const ServiceSection& service : kServiceSections) {
    if (service.type != type) continue;
    iface = FileUtils::FileGetSection(kSettingsFile, service.section, "ippool");
    return;
  }
  TUNVEX_THROW(FileOperationException(), "Unknown vpn type, failed to translate interface");
}

int Utils::GetTrafficDataRotateDay() { return kTrafficDataRotateDays; }

bool Utils::IsVPNClientUsing(std::string_view protocol) {
  if (VKLIBCFileExist(kVpnClientState) == 0) return false;
  try {
    return FileUtils::FileGetSection(kVpnClientState, "curr_info", "proto").starts_with(protocol);
  } catch (const TunvexException&) {
    return false;
  }
}

bool Utils::CheckL2TPClient() { return IsVPNClientUsing("l2tp"); }

std::string Utils::StripDuplicateEsacpeChar(const std::string& text) {
  const size_t first = text.find('\\');
  return first == std::string::npos ? text : text.substr(0, first) + text.substr(text.rfind('\\'));
}

std::string Utils::DuplicateEsacpeChar(const std::string& text) {
  std::string doubled = StripDuplicateEsacpeChar(text);
  const size_t backslash = doubled.find('\\');
  if (backslash != std::string::npos) doubled.insert(backslash, 1, '\\');
  return doubled;
}

std::string Utils::BlToStr(const bool* flags, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += flags[i] ? '1' : '0';
  return text;
}

void Utils::ReadJsonDataFromFile(const char* path, Json::Value& out) {
  Locker lock(path);
  AsBaseException([&] { lock.ShLock(); });
  const std::optional<std::string> text = vosk::ReadFile(path);
  if (!text) TUNVEX_THROW(TunvexException(), "could not open (%s)", path);
  if (std::optional<Json::Value> value = ParseJson(*text)) out = std::move(*value);
}

void Utils::WriteJsonDataToFile(const char* path, const Json::Value& value) {
  const std::string text = WriteJson(value, "\t") + "\n";
  Locker lock(path);
  AsBaseException([&] { lock.ExLock(); });
  const vosk::UniqueFd file(open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) TUNVEX_THROW(TunvexException(), "could not open (%s)", path);
  if (!RewriteInPlace(file.Get(), text)) {
    TUNVEX_THROW(TunvexException(), "could not write (%s): %m", path);
  }
}

void Utils::DhcpRemoveReserveServerIP(TUNVEX_VPN_TYPE type) {
  unsigned char mac[ETH_ALEN];
  GetServerMac(type, mac);
  const std::string key = MacToString(mac);

  char line[1024];
  const int found =
      VKLIBCFileGetLine(kDhcpStaticHostsFile, key.c_str(), line, sizeof line, VKLIB_LINE_ANYWHERE);
  if (found < 0) TUNVEX_ERROR("Can not find reserve server mac [%s]", key.c_str());
  if (found <= 0) return;

  if (VKLIBCFileRemoveLine(kDhcpStaticHostsFile, line) < 0) {
    TUNVEX_THROW(TunvexException("Dhcp Remove Reserve Ip Failed"),
                 "Can not remove reserve server mac [%s]", key.c_str());
  }
  ReloadDhcpServer();
}

void Utils::ReloadDhcpServer() {
  try {
    vosk::net::DhcpServer().Reload();
  } catch (const std::exception&) {
    TUNVEX_ERROR("Can not restart DHCP Server");
  }
}

}  // namespace VOSK::Tunvex
