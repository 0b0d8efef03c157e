#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VOSK::Tunvex {

// The name of the gateway's service, in connection records and towards the package tool.
inline constexpr char kRemoteDesktopService[] = "tunvex-rdp";

// How the connection records and traffic control know a session: "SID[HOST]:PORT".
struct RemoteDesktopSignature {
  // The parts that a text lacks stay empty or 0.
  static RemoteDesktopSignature Parse(std::string_view text);

  std::string ToString() const { return sid + Target(); }
  // Without the login's id, which is a secret.
  std::string Target() const { return "[" + hostname + "]:" + std::to_string(port); }
  // The handshake lowers the host, so the letters' case is no way around a block list, nor is
  // another spelling of the name or the address. Looks nothing up.
  bool IsToOneOf(const std::vector<std::string>& hosts) const;

  std::string sid;
  std::string hostname;
  int port = 0;
};

// Who was admitted to which target.
struct ConnInfo {
  RemoteDesktopSignature Signature() const { return {sid, hostname, port}; }

  std::string user;
  std::string hostname;
  int port = 0;
  std::string client_ip;
  std::string guacd_ip;
  int guacd_port = 0;
  std::string conn_id;  // the URL argument "ID"
  std::string sid;      // the web login's id
};

// The login's id in a Cookie header, or an empty text.
[[nodiscard]] std::string FindLoginCookie(std::string_view header);

// Whether an Origin header ("https://host:port") names the host of a Host header ("host:port"),
// over https. The ports may differ: the pages come from the web server, the websocket goes to the
// gateway.
[[nodiscard]] bool IsSameHost(std::string_view origin, std::string_view host);

}  // namespace VOSK::Tunvex
