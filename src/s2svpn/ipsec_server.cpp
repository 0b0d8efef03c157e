#include "s2svpn/ipsec_server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <span>

#include "include/paths.h"
#include "platform/net/interface.h"
#include "s2svpn/ipsec_names.h"
#include "s2svpn/traffic_status.h"
#include "utils/changes.h"
#include "utils/file_utils.h"
#include "utils/locker.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "ipsec";
constexpr char kFallbackInterface[] = "eth0";
constexpr int kMaxInterfaces = 128;

// Whether each site has an id of its own: the id picks the site's files and its place among the
// used ids.
bool HasOwnIds(const Json::Value& list) {
  std::set<int> ids;
  return std::all_of(list.begin(), list.end(), [&](const Json::Value& object) {
    const std::optional<int> id = IPsecSite::StoredId(object);
    return id && ids.insert(*id).second;
  });
}

// A missing file has no sites. One that is there but holds no list of them gives nothing, and so
// does one with a member that would be read as something else than what was stored.
std::optional<Json::Value> ReadSitesFile() {
  Json::Value list;
  if (access(kSitesFile, F_OK) != 0 && errno == ENOENT) return list;
  if (!FileUtils::JsonFileLoad(list, kSitesFile)) return std::nullopt;
  if (!list.isArray() && !list.empty()) return std::nullopt;
  if (!std::all_of(list.begin(), list.end(), IPsecSite::HasStoredTypes)) {
    TUNVEX_ERROR("A site in %s has a member of the wrong type", kSitesFile);
    return std::nullopt;
  }
  if (!HasOwnIds(list)) {
    TUNVEX_ERROR("A site in %s has no id from %d to %d, or the id of another", kSitesFile,
                 IPsecSite::kFirstId, IPsecSite::kLastId);
    return std::nullopt;
  }
  return list;
}

struct StoredSites {
  std::optional<std::map<int, IPsecSite>> sites;  // none when the sites file is damaged
  IPsecServer::UsedIds used_id{};
  bool enable = false;
};

StoredSites ReadStoredSites() {
  StoredSites stored;
  const VPNConf section(kSection);
  stored.enable = section.GetFlag("enable");
  const std::string used = section.GetText("used_id");
  for (size_t id = 0; id < stored.used_id.size(); ++id) {
    stored.used_id[id] = id < used.size() && used[id] == '1';
  }
  const std::optional<Json::Value> list = ReadSitesFile();
  if (!list) return stored;
  stored.sites.emplace();
  for (const Json::Value& object : *list) {
    IPsecSite site = IPsecSite::FromJson(object);
    site.OpenStoredPSK();
    stored.sites->emplace(site.site_id, site);
  }
  return stored;
}

// Sites as they are stored, with the state of their tunnels as `known` holds it.
std::map<int, IPsecSite> WithTunnelStates(std::map<int, IPsecSite> sites,
                                          const std::map<int, IPsecSite>& known) {
  for (auto& [id, site] : sites) {
    site.status = site.enable ? IPsecSite::STATUS_DOWN : IPsecSite::STATUS_DISABLED;
    const auto earlier = known.find(id);
    if (earlier == known.end() || earlier->second.status != IPsecSite::STATUS_UP) continue;
    site.status = IPsecSite::STATUS_UP;
    site.in_bytes = earlier->second.in_bytes;
    site.out_bytes = earlier->second.out_bytes;
  }
  return sites;
}

bool IsEnabledIn(const std::map<int, IPsecSite>& sites, std::span<const bool> used_id, int id) {
  return IPsecSite::IsStoredId(id) && used_id[id] && sites.contains(id) && sites.at(id).enable;
}

bool AnyEnabled(const std::map<int, IPsecSite>& sites, std::span<const bool> used_id) {
  for (int id = IPsecServer::kFirstSiteId; id <= IPsecServer::kLastSiteId; ++id) {
    if (IsEnabledIn(sites, used_id, id)) return true;
  }
  return false;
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
  StoredSites stored = ReadStoredSites();
  sites_file_damaged_ = !stored.sites;
  enable = stored.enable;
  std::copy(stored.used_id.begin(), stored.used_id.end(), used_id);
  sites = std::move(stored.sites).value_or(std::map<int, IPsecSite>());
  saved_sites_ = sites;
  saved_used_id_ = stored.used_id;
}

// The sites as they are stored now, each with the state of its tunnel as this object last learnt.
void IPsecServer::Reload() {
  const std::map<int, IPsecSite> known = std::move(sites);
  LoadConfig();
  sites = WithTunnelStates(std::move(sites), known);
  UpdateEnable();
}

// From the outermost change of this object on, until the daemon has been told, no other writer
// comes between the sites that it reads and those that it stores.
void IPsecServer::Write(const std::function<void()>& change) {
  HoldExclusive(kSitesLock, lock_depth_, [&] {
    if (lock_depth_.count == 1) Reload();
    change();
  });
}

void IPsecServer::SaveConfig() {
  HoldExclusive(kSitesLock, lock_depth_, [&] {
    RequireSoundSitesFile();
    StoredSites stored = ReadStoredSites();
    if (!stored.sites) {
      TUNVEX_THROW(InternalErrorException("SaveConfig fail"), "Failed to save %s: it is damaged",
                   kSitesFile);
    }
    const auto same = [](const IPsecSite& a, const IPsecSite& b) { return a.SameSettings(b); };
    if (const auto clash = ApplyChanges(saved_sites_, sites, *stored.sites, same)) {
      TUNVEX_THROW(InternalErrorException("SaveConfig fail"),
                   "Failed to save %s: site [%d] has been added or deleted meanwhile", kSitesFile,
                   *clash);
    }
    for (size_t id = 0; id < stored.used_id.size(); ++id) {
      if (used_id[id] != saved_used_id_[id]) stored.used_id[id] = used_id[id];
    }

    Json::Value list = Json::arrayValue;
    for (const auto& [id, site] : *stored.sites) {
      ConvertIPsecSiteToJson(list.append(Json::objectValue), site);
    }
    VPNConf section(kSection);
    section.SetFlag("enable", AnyEnabled(*stored.sites, stored.used_id));
    section.SetText("used_id", Utils::BlToStr(stored.used_id.data(), stored.used_id.size()));
    // The used ids must stay those of the sites that the file holds.
    section.SaveAlongWith([&] {
      if (FileUtils::JsonFileDump(list, kSitesFile)) return;
      TUNVEX_THROW(InternalErrorException("SaveConfig fail"), "Failed to save %s", kSitesFile);
    });

    sites = WithTunnelStates(*stored.sites, sites);
    std::copy(stored.used_id.begin(), stored.used_id.end(), used_id);
    saved_sites_ = std::move(*stored.sites);
    saved_used_id_ = stored.used_id;
    UpdateEnable();
  });
}

// A damaged file is the only record of the sites that it holds, and someone may yet repair it.
void IPsecServer::RequireSoundSitesFile() const {
  if (!sites_file_damaged_) return;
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

  // A tunnel has an association for each pair of its subnets, and two for a while as it rekeys.
  std::map<int, TunnelTraffic> totals;
  for (const TunnelTraffic& traffic : *associations) {
    if (!sites.contains(traffic.site_id)) continue;
    sites.at(traffic.site_id).status = IPsecSite::STATUS_UP;
    TunnelTraffic& total = totals[traffic.site_id];
    total.in_bytes += traffic.in_bytes;
    total.out_bytes += traffic.out_bytes;
  }
  for (const auto& [id, total] : totals) {
    if (total.in_bytes == 0 && total.out_bytes == 0) continue;
    sites.at(id).in_bytes = total.in_bytes;
    sites.at(id).out_bytes = total.out_bytes;
  }
}

bool IPsecServer::IsEnabledSite(int id) const { return IsEnabledIn(sites, used_id, id); }

void IPsecServer::UpdateEnable() { enable = AnyEnabled(sites, used_id); }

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
  HoldExclusive(kSitesLock, lock_depth_, [&] {
    if (IsFreeForExport(sites.at(id).name) && FileUtils::JsonFileDump(object, file)) return;
    TUNVEX_THROW(InternalErrorException("GenExportFile failed"), "Failed to save %s", file.c_str());
  });
  name = sites.at(id).name;
  path = file;
}

}  // namespace VOSK::Tunvex
