#pragma once

#include <string>

namespace VOSK::Tunvex {

// The sending side of the gateway's command socket. While the gateway is switched off nothing is
// sent. Failures are thrown as TunvexException, at the latest after the packet protocol's
// time-outs.
class RemoteDesktopHandler {
 public:
  virtual ~RemoteDesktopHandler() = default;

  // Ends the user's session to the host and port that the connection's signature names.
  static void SendKickConnection(const std::string& signature, const std::string& user);
  // Ends every session of one web login.
  static void SendUserLogout(const std::string& session_id);
  // The gateway's verdict on its sessions' traffic marks; 1 while it is switched off.
  static int RdpMarkCheckCommand();
  static void RdpRebuildMarkCommand();
};

}  // namespace VOSK::Tunvex
