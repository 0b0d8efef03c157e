#pragma once

#include <map>
#include <string>
#include <string_view>

namespace VOSK::Tunvex {

// From "TUNNEL_ADDRESS,REAL_ADDRESS" to the client's real port.
using OpenvpnClients = std::map<std::string, int>;

// Adds the clients of a status as openvpn.sh leaves it, up to the first line that names none:
//
//   HEADER,CLIENT_LIST,...
//   CLIENT_LIST,alice,::ffff:192.0.2.7(51234),10.8.0.6,...
//   HEADER,ROUTING_TABLE,...
//
// False when the text has no client list.
[[nodiscard]] bool ParseOpenvpnStatus(std::string_view status, OpenvpnClients& clients);

}  // namespace VOSK::Tunvex
