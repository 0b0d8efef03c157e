#include "webportal/port_sharing.h"

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/clock.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kLooks = 600;
constexpr std::chrono::milliseconds kPause{100};

bool ServesOn(const RemoteDesktop& gateway, int port) {
  return gateway.enable && gateway.https_port == port;
}

// The web server's workers keep the socket open for a moment after its reload has ended.
void AwaitFree(int port) {
  for (int look = 0; look < kLooks; ++look) {
    if (Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP) == Utils::PORT_FREE) return;
    Clock::Get().Sleep(kPause);
  }
  TUNVEX_THROW(InternalErrorException(), "The web server does not give up port %d", port);
}

}  // namespace

void TakePortFromWebServer(int port) {
  const RemoteDesktop gateway;
  if (ServesOn(gateway, port)) {
    gateway.DisableAltPort();
  } else if (port == Utils::kHttpsPort) {
    Utils::DisableHttpd443Redirect();
  } else {
    TUNVEX_THROW(PortConflictException(), "Port %d is used by the web server", port);
  }
  AwaitFree(port);
}

void ReturnPortToWebServer(int port) {
  const RemoteDesktop gateway;
  if (ServesOn(gateway, port)) {
    gateway.EnableAltPort();
  } else if (port == Utils::kHttpsPort) {
    Utils::EnableHttpd443Redirect();
  }
}

}  // namespace VOSK::Tunvex
