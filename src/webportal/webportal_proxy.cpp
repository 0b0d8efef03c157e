#include <sys/socket.h>

#include <cerrno>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "utils/clock.h"
#include "utils/json.h"
#include "utils/program.h"
#include "utils/socket_client.h"
#include "utils/utils.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kScript[] = TUNVEX_SCRIPTS "/vpnportal.sh";
constexpr char kCommandSocket[] = TUNVEX_RUN "/vpnportal.sock";
constexpr size_t kMaxReplyLength = 1024;
constexpr int kLooks = 60;
constexpr std::chrono::seconds kPause{1};

vosk::UniqueFd ConnectToProxy() {
  vosk::UniqueFd proxy = CreateLocalSocket();
  if (!proxy) TUNVEX_THROW(SocketException(), "Failed to create socket (%d)", errno);
  if (!ConnectLocalSocket(proxy.Get(), kCommandSocket)) {
    TUNVEX_THROW(SocketException(), "Failed to connect socket (%d)", errno);
  }
  return proxy;
}

// A proxy that closes without having read all of the command resets the connection, on the send
// or on the receive. What it wrote before that, or nothing, is its reply, as for a proxy that
// closes after reading.
bool ClosedByProxy(int error) { return error == EPIPE || error == ECONNRESET; }

// There is no framing: what arrives first, up to a NUL, is the whole reply.
std::string ReceiveReply(int proxy) {
  Clock& clock = Clock::Get();
  char reply[kMaxReplyLength + 1] = {};
  const bool ready = clock.WaitFor(proxy, POLLIN, clock.Steady() + PacketFormat::kReadTimeout);
  if (ready && (recv(proxy, reply, kMaxReplyLength, MSG_DONTWAIT) >= 0 || ClosedByProxy(errno))) {
    return reply;
  }
  TUNVEX_THROW(SocketException(), "recieve data from socket failed (%d)",
               ready ? errno : ETIMEDOUT);
}

}  // namespace

void WebPortal::StartReverseProxy() {
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start webvpn server");
  CheckReverseProxyReady();
}

void WebPortal::StopReverseProxy() {
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop webvpn server");
}

void WebPortal::RestartReverseProxy() {
  RunScript(kServiceRestartLimit, {kScript, "restart"}, "Failed to restart webvpn server");
  CheckReverseProxyReady();
}

void WebPortal::CheckReverseProxyReady() {
  const WebPortal portal;
  if (!portal.conf.enable) return;
  for (int look = 0; look < kLooks; ++look) {
    Clock::Get().Sleep(kPause);
    const int owner = Utils::CheckPortUsed(portal.conf.vpnportal_port, TUNVEX_PROTOCOL_TCP);
    if (owner == Utils::PORT_REVERSE_PROXY) return;
  }
  TUNVEX_THROW(InternalErrorException(), "proxy server restart failed");
}

std::string WebPortal::SendCmdToReverseProxy(const std::string& cmd, const std::string& option) {
  if (!WebPortal().conf.enable) return "";
  Json::Value command;
  command["cmd"] = cmd;
  command["option"] = option;
  const std::string text = WriteJson(command);

  const vosk::UniqueFd proxy = ConnectToProxy();
  if (!PacketFormat::WriteSocket(proxy.Get(), text.data(), text.size()) && !ClosedByProxy(errno)) {
    TUNVEX_THROW(SocketException(), "send data to socket failed (%d)", errno);
  }
  return ReceiveReply(proxy.Get());
}

}  // namespace VOSK::Tunvex
