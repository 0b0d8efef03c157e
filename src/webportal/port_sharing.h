#pragma once

// What the web portal and the SSL-VPN daemon agree on, so that both can be reached on one port, and
// that port can be borrowed from the system web server.
namespace VOSK::Tunvex {

// The daemon passes the browsers that arrive on its port to one of these two: to the reverse proxy
// while it holds the portal's port, and otherwise to the package's site on the system web server.
inline constexpr int kProxyBehindDaemonPort = 8591;
inline constexpr int kAltPortSitePort = 8891;

// Has the web server give up a port that it holds for the remote-desktop gateway or for its own
// redirect, and returns once the port is free. For any other, throws PortConflictException.
void TakePortFromWebServer(int port);

// Gives a free port back to the gateway or to the redirect, if it belongs to either.
void ReturnPortToWebServer(int port);

}  // namespace VOSK::Tunvex
