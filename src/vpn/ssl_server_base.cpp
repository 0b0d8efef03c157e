#include "vpn/ssl_server_base.h"

#include <cctype>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "utils/program.h"
#include "utils/utils.h"
#include "webportal/port_sharing.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kScript[] = TUNVEX_SCRIPTS "/sslvpn.sh";
constexpr char kReloadFailure[] = "Failed to reload sslvpn server";
constexpr char kCheckFailure[] = "Failed to check sslvpn online client";
constexpr char kCurl[] = "/usr/bin/curl";

// Percent-encoded, so that it stays one segment and means nothing to curl's globbing.
std::string PathSegment(std::string_view text) {
  // Dots alone would name a directory, which curl resolves before it sends the request.
  const bool only_dots = text.find_first_not_of('.') == std::string_view::npos;
  std::string encoded;
  for (const unsigned char c : text) {
    const bool plain = (c < 0x80 && std::isalnum(c) != 0) || c == '-' || c == '_' || c == '~' ||
                       (c == '.' && !only_dots);
    encoded += plain ? std::string(1, static_cast<char>(c)) : vosk::Format("%%%02X", c);
  }
  return encoded;
}

std::string ControlUrl(int port, const char* request, const CntDbHelper::Conf& conf) {
  return vosk::Format("https://127.0.0.1:%d/@config/%s/%s/%s", port, request,
                      PathSegment(conf.protocol).c_str(), PathSegment(conf.signature).c_str());
}

void MoveProxy(WebPortal portal, int port) {
  portal.conf.vpnportal_port = port;
  portal.SaveConfig();
  WebPortal::RestartReverseProxy();
}

}  // namespace

void SslServerBase::Start() {
  if (!IsServed()) {
    const std::string reason =
        vosk::Format("Not started: the saved settings disable %s", protocol_.name);
    TUNVEX_THROW(InternalErrorException(reason), "%s", reason.c_str());
  }
  OccupyPort();
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start sslvpn server");
  WebPortal::UpdateAltPort();
}

void SslServerBase::Stop() { Stop(false, nullptr); }

void SslServerBase::Stop(bool force, SslServerBase* other) {
  if (!force && IsServed()) {
    const std::string reason =
        vosk::Format("Not stopped: the saved settings enable %s", protocol_.name);
    TUNVEX_THROW(InternalErrorException(reason), "%s", reason.c_str());
  }
  DoStop(force);
  ReleasePort(other);
}

void SslServerBase::DoStop(bool force) const {
  RunScript(kServiceScriptLimit, {kScript, force ? "force-stop" : "stop"},
            "Failed to stop sslvpn server");
  WebPortal::UpdateAltPort();
}

void SslServerBase::Restart() { Restart(false); }

void SslServerBase::Restart(bool force) {
  RunScript(kServiceRestartLimit, {kScript, force ? "force-restart" : "restart"},
            "Failed to restart sslvpn server");
}

void SslServerBase::ReloadConfig(SslServerBase* other, int flags) {
  if ((flags & kOccupyPort) != 0) OccupyPort();
  ReloadDaemonPort();
  if ((flags & kReleasePort) != 0) ReleasePort(other);
}

void SslServerBase::ReloadConfigRoute() const {
  RunScript(kServiceScriptLimit, {kScript, "reload_route"}, kReloadFailure);
}

void SslServerBase::ReloadDaemonPort() const {
  RunScript(kServiceScriptLimit, {kScript, "reload"}, kReloadFailure);
}

bool SslServerBase::CheckVPNClientOnline(const CntDbHelper::Conf& conf) const {
  const auto output =
      ReadProgram(kLocalRequestLimit, kCurl, "-k", ControlUrl(port, "test_online.cgi", conf));
  if (!output) TUNVEX_THROW(TunvexException(kCheckFailure), "Can not connect to sslvpn");
  const std::string answer = output->text.substr(0, output->text.find('\n'));
  if (vosk::Contains(answer, "User is found")) return true;
  if (vosk::Contains(answer, "User is not found")) return false;
  throw TunvexException(kCheckFailure);
}

void SslServerBase::KickConnection(CntDbHelper::Conf conf) {
  ServerBase::KickConnection(conf);
  if (!CheckVPNClientOnline(conf)) {
    CloseVanished(conf);
  } else if (RunProgram(kLocalRequestLimit, kCurl, "-k", ControlUrl(port, "kick.cgi", conf)) != 0) {
    TUNVEX_THROW(TunvexException("Failed to kill the client"), "Terminate connection [%s] failed",
                 conf.signature.c_str());
  }
}

void SslServerBase::OccupyPort() {
  const int owner = Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP);
  if (owner == Utils::PORT_OTHER) {
    TUNVEX_THROW(PortConflictException(), "Port %d was used by other service", port);
  }
  if (owner == Utils::PORT_WEB_SERVER) TakePortFromWebServer(port);
  if (owner == Utils::PORT_REVERSE_PROXY) {
    MoveProxy(WebPortal(), kProxyBehindDaemonPort);
    webportal_port = kProxyBehindDaemonPort;
    MarkSet("webportal_port");
    SaveConfig();
  }
}

void SslServerBase::ReleasePort(SslServerBase* other) {
  const WebPortal portal;
  const int released = (other != nullptr ? other : this)->port;
  const int owner = Utils::CheckPortUsed(released, TUNVEX_PROTOCOL_TCP);
  if (owner == Utils::PORT_SSLVPN) return;  // the daemon's other protocol still needs it
  if (owner != Utils::PORT_FREE) throw PortConflictException("Impossible!");

  if (portal.conf.enable && portal.conf.https_port == released) {
    MoveProxy(portal, released);
    webportal_port = kAltPortSitePort;
    MarkSet("webportal_port");
    SaveConfig();
    ReloadDaemonPort();
  } else {
    ReturnPortToWebServer(released);
  }
}

}  // namespace VOSK::Tunvex
