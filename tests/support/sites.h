#pragma once

#include "include/paths.h"
#include "s2svpn/ipsec_server.h"
#include "support/device.h"

// For the tests of the site-to-site tunnels.
namespace VOSK::Tunvex::test {

inline constexpr char kIpsecScript[] = TUNVEX_SCRIPTS "/ipsec.sh";

// An enabled tunnel from the device's LAN to a network behind the host "wan".
inline IPsecSite SampleSite() {
  return {.enable = true,
          .name = "Branch office",
          .local_gw = "192.0.2.2",
          .local_public_ip = "192.0.2.2",
          .local_lan = {"192.168.1.0/24"},
          .remote_gw = "192.0.2.1",
          .remote_public_ip = "192.0.2.1",
          .remote_lan = {"10.1.0.0/24"},
          .psk = R"(it's a long key: #1; $HOME \ ü)",
          .local_intf = "eth0",
          .auto_mode = "start",
          .ike_version = 2,
          .mode = 1,
          .phase1_encryption = {"AES256"},
          .phase1_authentication = {"SHA-256"},
          .phase1_dh_group = 14,
          .phase1_key_lifetime = 28800,
          .phase2_encryption = {"AES256"},
          .phase2_authentication = {"SHA-256"},
          .phase2_dh_group = 14,
          .phase2_key_lifetime = 3600,
          .nat_traversal = "auto"};
}

// Adds the sample site as `change` leaves it, and gives its id.
inline int AddSite(const std::function<void(IPsecSite&)>& change = [](IPsecSite&) {}) {
  IPsecSite site = SampleSite();
  change(site);
  IPsecServer().AddTunnel(site);
  return site.site_id;
}

// Makes this process a second device: on the host "wan", with settings and a daemon of its own.
void BecomePeer();

// Exports a site, and has the peer import it and call.
void ConnectPeer(
    int id, const std::function<void(IPsecSite&)>& change = [](IPsecSite&) {});

// Has the IPsec daemon's command print this as its traffic status.
inline void SetTrafficStatus(const std::string& output) {
  WriteText("/tmp/trafficstatus", output);
  ReplaceProgram("/usr/sbin/ipsec", "cat /tmp/trafficstatus");
}

}  // namespace VOSK::Tunvex::test
