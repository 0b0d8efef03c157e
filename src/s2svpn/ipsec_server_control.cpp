#include <algorithm>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/net/interface.h"
#include "s2svpn/ipsec_server.h"
#include "utils/program.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kScript[] = TUNVEX_SCRIPTS "/ipsec.sh";

bool IsL2tpEnabled() { return VPNConf("l2tp").GetFlag("enable"); }

// The address to move to. Nothing when the interface still has `present`, or has none at all.
std::optional<std::string> NewAddressOn(const std::string& interface, const std::string& present) {
  const auto addresses = vosk::net::utils::IPAddress::GetIPv4Address(interface);
  const auto is_present = [&](const auto& address) { return address.first == present; };
  if (addresses.empty() || std::any_of(addresses.begin(), addresses.end(), is_present)) {
    return std::nullopt;
  }
  return addresses.front().first;
}

}  // namespace

void IPsecServer::Start() {
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start ipsec");
}

void IPsecServer::Stop() {
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop ipsec");
}

void IPsecServer::TunnelStart(int id) {
  RunScript(kServiceScriptLimit, {kScript, "add_tunnel", std::to_string(id).c_str()},
            "Failed to add tunnel");
}

void IPsecServer::TunnelStop(int id) {
  RunScript(kServiceScriptLimit, {kScript, "del_tunnel", std::to_string(id).c_str()},
            "Failed to delete tunnel");
}

void IPsecServer::ClaimId(IPsecSite& site) {
  const int id = site.site_id == IPsecSite::kNoId ? FindUnusedId() : site.site_id;
  if (!IsSiteId(id)) {
    TUNVEX_THROW(InternalErrorException(), "No id from %d to %d is available for site [%d]",
                 kFirstSiteId, kLastSiteId, site.site_id);
  }
  used_id[id] = true;
  site.site_id = id;
}

void IPsecServer::AddTunnel(IPsecSite& site) {
  // The record may be one of `sites`, which reading them again replaces.
  const bool listed_here = std::any_of(sites.begin(), sites.end(),
                                       [&](const auto& entry) { return &entry.second == &site; });
  IPsecSite added = site;
  RequireWritable(added);
  Write([&] {
    RequireSoundSitesFile();
    ClaimId(added);
    if (!listed_here) site.site_id = added.site_id;

    const bool was_enabled = enable;
    if (was_enabled && IsEnabledSite(added.site_id)) TunnelStop(added.site_id);
    sites[added.site_id] = added;
    AddTunnelConf(added);
    UpdateEnable();
    SaveConfig();

    if (enable != was_enabled && !IsL2tpEnabled()) return enable ? Start() : Stop();
    if (added.enable) TunnelStart(added.site_id);
  });
}

void IPsecServer::DelTunnel(int id) {
  Write([&] {
    RequireSoundSitesFile();
    DelTunnelConf(id);
    TunnelStop(id);
    UpdateEnable();
    SaveConfig();
    if (!enable && !IsL2tpEnabled()) Stop();
  });
}

bool IPsecServer::ReAddTunnel(int id) {
  bool stored = false;
  Write([&] {
    if (!IsEnabledSite(id)) return;
    stored = true;
    TunnelStop(id);
    AddTunnelConf(sites.at(id));
    TunnelStart(id);
  });
  return stored;
}

// Each site that `move` changes is re-added in turn, as it is stored now. A site that cannot be
// moved or re-added, such as one with a damaged field, keeps no other site from its turn.
void IPsecServer::MoveGateways(const std::function<bool(IPsecSite&)>& move) {
  Write([&] {
    std::vector<int> ids;
    for (const auto& [id, site] : sites) ids.push_back(id);
    for (const int id : ids) {
      IPsecSite site = sites.at(id);
      try {
        if (move(site)) AddTunnel(site);
      } catch (const std::exception& error) {
        TUNVEX_ERROR("The gateway of site [%d] stays as it is: %s", id, error.what());
      }
    }
    SaveConfig();
  });
}

void IPsecServer::UpdateSiteLocalGW() {
  std::string default_interface;
  MoveGateways([&](IPsecSite& site) {
    const std::string own_interface = site.GetRealLocalIfName();
    if (site.listen_auto_intf && default_interface.empty()) {
      default_interface = Utils::GetIPv4DefaultIf();
    }
    const std::string& interface = site.listen_auto_intf ? default_interface : own_interface;
    const std::optional<std::string> address = NewAddressOn(interface, site.local_gw);
    if (!address) return false;

    if (interface != own_interface) site.local_intf = interface;
    site.MoveLocalGW(*address);
    return true;
  });
}

void IPsecServer::MoveLocalGW(const std::string& interface, const std::string& address) {
  MoveGateways([&](IPsecSite& site) {
    if (site.GetRealLocalIfName() != interface || site.local_gw == address) return false;
    site.MoveLocalGW(address);
    return true;
  });
}

}  // namespace VOSK::Tunvex
