#include "s2svpn/ipsec_server.h"

#include <unistd.h>

#include <cerrno>
#include <span>

#include "platform/net/interface.h"
#include "s2svpn/ipsec_names.h"
#include "s2svpn/traffic_status.h"
#include "utils/file_utils.h"
#include "utils/locker.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "ipsec";
constexpr char kSitesLock[] = "/tmp/vosktunvex.ipsec.conf.lock";
constexpr char kFallbackInterface[] = "eth0";
constexpr int kMaxInterfaces = 128;

// A missing file has no sites. One that is there but holds no list of them gives nothing.
std::optional<Json::Value> ReadSitesFile() {
  Json::Value list;
  if (access(kSitesFile, F_OK) != 0 && errno == ENOENT) return list;
  if (!FileUtils::JsonFileLoad(list, kSitesFile)) return std::nullopt;
  if (!list.isArray() && !list.empty()) return std::nullopt;
  return list;
}

// An export shares its directory with the sites file, the tunnels' files and their temporary ones.
bool IsFreeForExport(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return false;
  }
  const std::string path = kSitesDirectory + name;
  const auto hits = [&](const std::string& file) {
    return path == file || path.starts_with(file + ".tmp");
  };
  for (int id = IPsecServer::kFirstSiteId; id <= IPsecServer::kLastSiteId; ++id) {
    if (hits(TunnelFileOf(id)) || hits(SecretsFileOf(id))) return false;
  }
  return !hits(kSitesFile);
}

}  // namespace

IPsecServer::IPsecServer() {
  IPsecServer::LoadConfig();
  GetIPsecStatus();
  UpdateEnable();
}

void IPsecServer::LoadConfig() {
  const std::optional<Json::Value> list = ReadSitesFile();
  sites_file_damaged_ = !list;

  const VPNConf section(kSection);
  enable = section.GetFlag("enable");
  const std::string used = section.GetText("used_id");
  for (size_t id = 0; id < std::size(used_id); ++id) {
    used_id[id] = id < used.size() && used[id] == '1';
  }

  sites.clear();
  for (const Json::Value& object : list.value_or(Json::Value())) {
    IPsecSite site = IPsecSite::FromJson(object);
    site.DecryptPSK();
    sites.emplace(site.site_id, site);
  }
}

void IPsecServer::SaveConfig() {
  Json::Value list = Json::arrayValue;
  for (const auto& [id, site] : sites) ConvertIPsecSiteToJson(list.append(Json::objectValue), site);

  Locker lock(kSitesLock);
  lock.ExLock();
  RequireSoundSitesFile();
  VPNConf section(kSection);
  section.SetFlag("enable", enable);
  section.SetText("used_id", Utils::BlToStr(used_id, std::size(used_id)));
  // The used ids must stay those of the sites that the file holds.
  section.SaveAlongWith([&] {
    if (FileUtils::JsonFileDump(list, kSitesFile)) return;
    TUNVEX_THROW(InternalErrorException("SaveConfig fail"), "Failed to save %s", kSitesFile);
  });
}

// A damaged file is the only record of the sites that it holds, and someone may yet repair it.
void IPsecServer::RequireSoundSitesFile() const {
  if (!sites_file_damaged_ && ReadSitesFile()) return;
  TUNVEX_THROW(InternalErrorException("SaveConfig fail"), "Failed to save %s: it is damaged",
               kSitesFile);
}

void IPsecServer::ListSites(std::map<int, IPsecSite>& out) { out = sites; }

std::string IPsecServer::GetNameBySiteId(int id) {
  const auto site = sites.find(id);
  return site != sites.end() ? site->second.name : "Unknown";
}

void IPsecServer::ConvertIPsecSiteToJson(Json::Value& out, const IPsecSite& site) {
  IPsecSite stored = site;
  if (stored.local_intf.empty()) stored.local_intf = GetInterfaceName(site.local_gw);
  stored.ToJson(out);
}

void IPsecServer::GetIPsecStatus() {
  for (auto& [id, site] : sites) {
    site.status = site.enable ? IPsecSite::STATUS_DOWN : IPsecSite::STATUS_DISABLED;
  }
  const std::optional<std::vector<TunnelTraffic>> associations = ReadTrafficStatus();
  if (!associations) throw TunvexException();

  for (const TunnelTraffic& traffic : *associations) {
    if (!sites.contains(traffic.site_id)) continue;
    IPsecSite& site = sites.at(traffic.site_id);
    site.status = IPsecSite::STATUS_UP;
    if (traffic.in_bytes == 0 && traffic.out_bytes == 0) continue;
    site.in_bytes = static_cast<uint32_t>(traffic.in_bytes);
    site.out_bytes = static_cast<uint32_t>(traffic.out_bytes);
  }
}

bool IPsecServer::IsEnabledSite(int id) const {
  return used_id[id] && sites.contains(id) && sites.at(id).enable;
}

void IPsecServer::UpdateEnable() {
  enable = false;
  for (int id = kFirstSiteId; id <= kLastSiteId; ++id) enable |= IsEnabledSite(id);
}

int IPsecServer::FindUnusedId() {
  for (int id = kFirstSiteId; id <= kLastSiteId; ++id) {
    if (!std::exchange(used_id[id], true)) return id;
  }
  return -1;
}

std::string IPsecServer::GetInterfaceName(const std::string& address) {
  std::vector<VKLIB_NET_INTERFACE> interfaces(kMaxInterfaces);
  const int count = VKLIBNetGetInterfaceInfo(interfaces.data(), kMaxInterfaces, VKLIB_NET_ALL);
  if (count < 0) TUNVEX_THROW(InternalErrorException(), "Failed to list the interfaces");

  for (const VKLIB_NET_INTERFACE& interface : std::span(interfaces).first(count)) {
    VOSK_NET_IF_INFO info{};
    if (VOSKNetIFGetInfo(interface.name, &info) < 0 || address != info.ip) continue;
    const int service_id = VOSKPPPoEInterfaceToServiceID(interface.name);
    return service_id < 1 ? interface.name : std::string(kPppoePrefix) + std::to_string(service_id);
  }
  return kFallbackInterface;
}

void IPsecServer::GenExportFile(int id, std::string& name, std::string& path) {
  if (!sites.contains(id)) TUNVEX_THROW(InternalErrorException(), "No site has the id %d", id);
  Json::Value object = Json::objectValue;
  ConvertIPsecSiteToJson(object, sites.at(id));

  const std::string file = kSitesDirectory + sites.at(id).name;
  // Two exports of one site would share their temporary file.
  Locker lock(kSitesLock);
  lock.ExLock();
  if (!IsFreeForExport(sites.at(id).name) || !FileUtils::JsonFileDump(object, file)) {
    TUNVEX_THROW(InternalErrorException("GenExportFile failed"), "Failed to save %s", file.c_str());
  }
  name = sites.at(id).name;
  path = file;
}

}  // namespace VOSK::Tunvex
