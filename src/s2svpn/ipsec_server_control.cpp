#include <algorithm>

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

void IPsecServer::Start() { RunScript({kScript, "start"}, "Failed to start ipsec"); }

void IPsecServer::Stop() { RunScript({kScript, "stop"}, "Failed to stop ipsec"); }

void IPsecServer::TunnelStart(int id) {
  RunScript({kScript, "add_tunnel", std::to_string(id).c_str()}, "Failed to add tunnel");
}

void IPsecServer::TunnelStop(int id) {
  RunScript({kScript, "del_tunnel", std::to_string(id).c_str()}, "Failed to delete tunnel");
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
  RequireWritable(site);
  RequireSoundSitesFile();
  ClaimId(site);

  const bool was_enabled = enable;
  if (was_enabled && IsEnabledSite(site.site_id)) TunnelStop(site.site_id);
  sites[site.site_id] = site;
  AddTunnelConf(site);
  UpdateEnable();
  SaveConfig();

  if (enable != was_enabled && !IsL2tpEnabled()) return enable ? Start() : Stop();
  if (site.enable) TunnelStart(site.site_id);
}

void IPsecServer::DelTunnel(int id) {
  RequireSoundSitesFile();
  DelTunnelConf(id);
  TunnelStop(id);
  UpdateEnable();
  SaveConfig();
  if (!enable && !IsL2tpEnabled()) Stop();
}

void IPsecServer::UpdateSiteLocalGW() {
  std::string default_interface;
  for (auto& [id, site] : sites) {
    const std::string own_interface = site.GetRealLocalIfName();
    if (site.listen_auto_intf && default_interface.empty()) {
      default_interface = Utils::GetIPv4DefaultIf();
    }
    const std::string& interface = site.listen_auto_intf ? default_interface : own_interface;
    const std::optional<std::string> address = NewAddressOn(interface, site.local_gw);
    if (!address) continue;

    if (interface != own_interface) site.local_intf = interface;
    site.MoveLocalGW(*address);
    AddTunnel(site);
  }
  SaveConfig();
}

}  // namespace VOSK::Tunvex
