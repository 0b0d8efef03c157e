/*
 * Stores one IPsec site through the server's own class, then edits the enable lines of two
 * settings files in place.
 */
#include "support/report_settings.h"

#include "include/paths.h"
#include "s2svpn/ipsec_server.h"
#include "support/device.h"

namespace VOSK::Tunvex::test {

void EnableAllReportSections() {
  IPsecServer server;
  server.sites[kReportTunnel] = {
      .site_id = kReportTunnel, .name = kReportTunnelName, .psk = "secret", .local_intf = "eth0"};
  server.SaveConfig();
  // Anchored to the start of the line, so a key that merely ends in "enable" keeps its value.
  Shell(std::string("sed -i 's/^enable=.*/enable=\"yes\"/' ") + kSettingsFile + " " +
        kRemoteDesktopSettings);
}

}  // namespace VOSK::Tunvex::test
