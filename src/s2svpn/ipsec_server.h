#pragma once

#include <map>
#include <string>

#include <json/value.h>

#include "s2svpn/ipsec_site.h"

namespace VOSK::Tunvex {

// The site-to-site tunnels. An object is a snapshot for one task: its constructor reads the sites
// and asks the IPsec daemon which are up, and a save writes all of them back. Failures are thrown
// as TunvexException; whatever reaches the daemon blocks until the package's script has ended.
class IPsecServer {
 public:
  static constexpr int kFirstSiteId = 1;
  static constexpr int kLastSiteId = 23;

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

  // The sites and their file (ipsec_server.cpp).

  // Refuses to replace a sites file that could not be read. When the sites file cannot be written,
  // the used ids are put back as they were saved.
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

  // Writes the secrets files of all enabled sites again.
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

 private:
  static bool IsSiteId(int id) { return id >= kFirstSiteId && id <= kLastSiteId; }
  static void RequireWritable(const IPsecSite& site);
  void RequireSoundSitesFile() const;
  bool IsEnabledSite(int id) const;
  void ClaimId(IPsecSite& site);

  bool sites_file_damaged_ = false;
};

}  // namespace VOSK::Tunvex
