#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include <json/value.h>

#include "s2svpn/ipsec_site.h"
#include "utils/locker.h"

namespace VOSK::Tunvex {

// The site-to-site tunnels. Its constructor reads the sites and asks the IPsec daemon which are up.
// Every change reads the sites again under the sites lock, which it holds until the daemon has been
// told, and stores only what it changed itself: an object built earlier never brings back what
// another has changed since. Failures are thrown as TunvexException; whatever reaches the daemon
// blocks until the package's script has ended.
class IPsecServer {
 public:
  static constexpr int kFirstSiteId = IPsecSite::kFirstId;
  static constexpr int kLastSiteId = IPsecSite::kLastId;

  IPsecServer();
  virtual ~IPsecServer() = default;

  // The daemon and its tunnels (ipsec_server_control.cpp). L2TP uses the same daemon, so while that
  // service is enabled, adding and deleting a site never starts or stops it.

  virtual void Start();
  virtual void Stop();
  virtual void TunnelStart(int id);
  virtual void TunnelStop(int id);
  // Adds or replaces a site, saves, and loads its tunnel if it is enabled. A site without an id
  // gets one, in the caller's record too. A site that cannot be written is refused before any
  // change.
  virtual void AddTunnel(IPsecSite& site);
  virtual void DelTunnel(int id);
  // Re-adds each site whose interface no longer carries its `local_gw`.
  virtual void UpdateSiteLocalGW();
  // Moves the sites on `interface` that have another `local_gw` to `address`, and re-adds them.
  void MoveLocalGW(const std::string& interface, const std::string& address);
  // Loads a site's tunnel again, from its files written anew, when it is still stored and enabled.
  // Saves nothing, and tells whether there was such a site.
  bool ReAddTunnel(int id);

  // The sites and their file (ipsec_server.cpp).

  // Stores the sites that this object added, edited or deleted since it read them, and the ids that
  // it took or gave back. Refuses to replace a sites file that could not be read, and to bring back
  // a site that another has deleted or to replace one that it has added since. When the sites file
  // cannot be written, the used ids are put back as they were saved.
  virtual void SaveConfig();
  virtual void LoadConfig();
  virtual void ListSites(std::map<int, IPsecSite>& out);
  // "Unknown" when there is no such site.
  virtual std::string GetNameBySiteId(int id);
  static void ConvertIPsecSiteToJson(Json::Value& out, const IPsecSite& site);
  void GetIPsecStatus();
  void UpdateEnable();
  // Takes the lowest free id. -1 when there is none.
  int FindUnusedId();
  // The `local_intf` for an address of this device; "eth0" for any other.
  static std::string GetInterfaceName(const std::string& address);
  // Writes a file for the peer to import, named after the site. The peer needs this device's key.
  void GenExportFile(int id, std::string& name, std::string& path);

  // The daemon's files (ipsec_server_files.cpp).

  // Writes the secrets files of all enabled sites again, as they are stored now.
  virtual void RestorePSK();
  // These two need the site in `sites`.
  void AddTunnelConf(const IPsecSite& site);
  void GenPSK(int id);
  void DelTunnelConf(int id);
  // The daemon's names. An unknown group gives "dh21", and an unknown hash an empty text.
  static std::string ConvertDHGroup(int group);
  static std::string ConvertAuth(const std::string& hash);

  std::map<int, IPsecSite> sites;
  bool enable = false;  // some site is enabled
  bool used_id[25] = {};
  using UsedIds = std::array<bool, std::extent_v<decltype(used_id)>>;

 private:
  static bool IsSiteId(int id) { return IPsecSite::IsStoredId(id); }
  static void RequireWritable(const IPsecSite& site);
  void RequireSoundSitesFile() const;
  bool IsEnabledSite(int id) const;
  void ClaimId(IPsecSite& site);
  void Write(const std::function<void()>& change);
  void Reload();
  void MoveGateways(const std::function<bool(IPsecSite&)>& move);

  bool sites_file_damaged_ = false;
  // As this object last read or saved them.
  std::map<int, IPsecSite> saved_sites_;
  UsedIds saved_used_id_{};
  HoldDepth lock_depth_;
};

}  // namespace VOSK::Tunvex
