#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "include/enum_utilities.h"

namespace VOSK::Tunvex {

// The web portal's settings.
struct WPConf {
  // Values of `default_permission`. Any other stands for the accounts of the permission table.
  static constexpr int kNobody = 0;
  static constexpr int kEverybody = 1;

  bool enable = false;
  std::string service_prefix;  // the first label of the portal's host name
  std::string domain_name;
  TUNVEX_WP_DOMAIN_TYPE domain_type = TUNVEX_WP_DOMAIN_MANUAL;
  int https_port = 0;
  int vpnportal_port = 0;  // where the proxy listens: `https_port`, unless the SSL VPN holds that
  int default_permission = kNobody;
  int max_connections = 0;
  bool enable_mix_content = false;
};

// The web portal: its settings, its reverse proxy, and the HTTPS port that it shares with other
// services. An object lives for one operation. To change the settings, build one object for the old
// and one for the new, change `conf` in the new one, and call SaveConfig, Stop(&old) and Start on
// it. Failures are thrown as TunvexException; each wait for a port blocks for up to a minute.
class WebPortal {
 public:
  WebPortal() { LoadConfig(conf); }
  virtual ~WebPortal() = default;

  virtual void Start();
  // `old` holds the settings that the portal was started with. Null stands for this object.
  virtual void Stop(WebPortal* old);
  virtual void GetConfig(Json::Value& out) const;
  // Refuses a prefix or domain name that the site file cannot carry before any file changes.
  virtual void SaveConfig() const;
  virtual void LoadConfig();
  static void LoadConfig(WPConf& out);
  // Follows the device's dynamic-DNS name, if the settings ask for that.
  static void UpdateVoskarDDNSDomainName();

  // The port and the site file (webportal_port.cpp).

  // Throws PortConflictException, and changes nothing, when the port's holder cannot be moved.
  virtual void OccupyPort();
  virtual void ReleasePort(WebPortal* old);
  static void EnableAltPort(bool commented_out);
  static void DisableAltPort();
  // Writes or removes the site file, as the services that are switched on need it.
  static void UpdateAltPort();

  // The reverse proxy (webportal_proxy.cpp).

  static void StartReverseProxy();
  static void StopReverseProxy();
  static void RestartReverseProxy();
  static void CheckReverseProxyReady();
  // The first 1024 bytes of the reply; nothing while the portal is switched off. Throws
  // SocketException, at the latest after the packet protocol's time-outs.
  static std::string SendCmdToReverseProxy(const std::string& cmd, const std::string& option);

  // Permissions (webportal_permission.cpp). The administrator, user id 1024, has them all.

  // Whether the user may use the default portals.
  static bool CheckUserHasDefaultPer(uint32_t uid);
  static bool CheckUserHasDefaultPer(const std::string& user);
  // Whether the user may use any portal at all.
  static bool CheckUserHasPer(uint32_t uid);
  static bool CheckUserHasPer(const std::string& user);
  // Whether the portal with this entry was granted to the user.
  static bool CheckUserHasSitesPer(uint32_t uid, const std::string& entry);

  WPConf conf;

 private:
  void RequireSoundNames() const;
};

}  // namespace VOSK::Tunvex
