#pragma once

#include <string>

#include "utils/daemon_utils.h"

// The client's side of the daemon's traffic-control socket. Failures are thrown as TunvexException.
namespace VOSK::Tunvex {

// What the package's tool says when it finds nothing wrong with the rules.
inline constexpr char kTcWorksWell[] = "TC works well";

[[nodiscard]] TCPacket MakeTcRequest(PacketCommand command, const std::string& user = "",
                                     const std::string& address = "",
                                     const std::string& service = "",
                                     const std::string& interface = "");

// Waits until the daemon has carried the request out, and gives its answer. `failure` is the
// message for when it could not.
TCPacket AskTcServer(const TCPacket& request, const char* failure);

}  // namespace VOSK::Tunvex
