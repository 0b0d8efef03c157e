#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/utils.h"
#include "utils/web_site.h"
#include "vpn/ssl_vpn_server.h"
#include "webportal/port_sharing.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

WebSite AltPortSite() {
  return {TUNVEX_TARGET "/etc/webportal/template-alt_port_ssl.conf",
          "VOSK.QDS.Tunvex.WebPortal.Application.alt_port_ssl.conf"};
}

}  // namespace

void WebPortal::OccupyPort() {
  // The save at the end would refuse them too, but only after the other services were moved.
  RequireSoundNames();
  SslVPNServer daemon;
  const int port = conf.https_port;
  const int owner = Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP);
  if (owner == Utils::PORT_OTHER) {
    TUNVEX_THROW(PortConflictException(), "Port %d was used by other service", port);
  }
  if (owner == Utils::PORT_WEB_SERVER) TakePortFromWebServer(port);

  const bool behind_daemon = owner == Utils::PORT_SSLVPN;
  if (behind_daemon) {
    daemon.webportal_port = kProxyBehindDaemonPort;
    daemon.MarkSet("webportal_port");
  }
  daemon.webportal_ui_port = port;
  daemon.MarkSet("webportal_ui_port");
  daemon.SaveConfig();
  daemon.Restart(false);

  conf.vpnportal_port = behind_daemon ? kProxyBehindDaemonPort : port;
  SaveConfig();
}

void WebPortal::ReleasePort(WebPortal* old) {
  const int port = (old != nullptr ? old : this)->conf.https_port;
  const int owner = Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP);
  if (owner == Utils::PORT_FREE) {
    ReturnPortToWebServer(port);
  } else if (owner == Utils::PORT_SSLVPN) {
    SslVPNServer daemon;
    daemon.webportal_port = kAltPortSitePort;
    daemon.MarkSet("webportal_port");
    daemon.SaveConfig();
    daemon.Restart(false);
  } else {
    TUNVEX_ERROR("Port %d was used by other service", port);
  }
}

void WebPortal::EnableAltPort(bool commented_out) {
  AsBaseException([&] {
    const WebPortal portal;
    if (!commented_out) portal.RequireSoundNames();
    Json::Value values;
    values["COMMENT"] = commented_out ? "#" : "";
    values["SERVICE_PREFIX"] = commented_out ? "" : portal.conf.service_prefix + ".";
    values["DOMAIN_NAME"] = commented_out ? "*" : portal.conf.domain_name;
    AltPortSite().Enable(kAltPortSitePort, values);
  });
}

void WebPortal::DisableAltPort() { AltPortSite().Disable(); }

void WebPortal::UpdateAltPort() {
  const bool portal = WebPortal().conf.enable;
  const bool gateway = RemoteDesktop().enable;
  const bool ssl_vpn = SslVPNServer().enable;
  if (portal || gateway || ssl_vpn) {
    EnableAltPort(ssl_vpn && !portal);
  } else {
    DisableAltPort();
  }
}

}  // namespace VOSK::Tunvex
