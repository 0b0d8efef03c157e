/*
 * Puts small programs in the place of the SSL-VPN daemon and the reverse proxy, and talks to them
 * through files under /run. The settings are saved before a service's script runs. An online
 * connection is a marker file, which a test creates and later looks for, and the requests and
 * commands that were received are read back as lines.
 */
#include "support/stand_ins.h"

#include <stdexcept>

#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::test {
namespace {

std::string MarkerOf(const CntDbHelper::Conf& connection) {
  return "/run/vpnserver/online/" + connection.protocol + "/" + connection.signature;
}

Lines LinesOf(const std::string& path) {
  // A file that does not exist yet reads as no lines. The views point into the local text, so the
  // return copies them into strings.
  const std::string text = vosk::ReadFile(path).value_or("");
  const std::vector<std::string_view> lines = vosk::SplitLines(text);
  return {lines.begin(), lines.end()};
}

// Takes an rvalue so that callers can pass a temporary server; this saves the setting and starts
// nothing.
void SwitchOn(ServerBase&& server) {
  server.enable = true;
  server.SaveConfig();
}

}  // namespace

void InstallStandIns() { Shell("cp $TUNVEX_ROOT/tests/support/stand_ins/* " TUNVEX_TARGET "/bin"); }

std::string ListenerOn(int port) {
  // ss shows the owner as users:(("vpnportal",pid=...)), so the second field between quotes is the
  // name. A program with several sockets on the port, such as IPv4 and IPv6, is named once.
  return Shell("ss -Hlntp 'sport = :" + std::to_string(port) + "' | cut -d '\"' -f 2 | sort -u");
}

void StartSslDaemon() {
  InstallStandIns();
  SwitchOn(SslVPNServer());
  SwitchOn(SstpServer());
  Shell(TUNVEX_SCRIPTS "/sslvpn.sh start");
}

void StartReverseProxy() {
  InstallStandIns();
  WebPortal portal;
  portal.conf.enable = true;
  portal.conf.https_port = portal.conf.vpnportal_port = 8443;
  portal.SaveConfig();
  Shell(TUNVEX_SCRIPTS "/vpnportal.sh start");
  // Compares the name instead of just probing the port, so another program that holds 8443 does
  // not pass for the proxy.
  if (!Eventually([&] { return ListenerOn(portal.conf.vpnportal_port) == "vpnportal"; })) {
    throw std::runtime_error("The reverse proxy does not start");
  }
}

void ConnectSslClient(const CntDbHelper::Conf& connection) { WriteText(MarkerOf(connection), ""); }

bool IsSslClientConnected(const CntDbHelper::Conf& connection) {
  return Exists(MarkerOf(connection));
}

Lines SslDaemonRequests() { return LinesOf("/run/vpnserver/requests"); }

Lines ProxyCommands() { return LinesOf("/run/vpnportal.commands"); }

}  // namespace VOSK::Tunvex::test
