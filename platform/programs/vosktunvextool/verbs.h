#pragma once

#include <span>
#include <string>

// The verbs of the package's tool, one source file a topic. Each gets exactly the operands that its
// row in main.cpp names, and answers the exit status. What it throws is reported and gives 1.
namespace VOSK::Tunvex::tool {

using Operands = std::span<const std::string>;

// Traffic control (traffic_control.cpp).

// For a service that marks its own sockets, three lines: the number of the socket option, and its
// values for the connection's upload and download.
int PrintSocketMarks(Operands operands);
int DeleteTcUser(Operands operands);
// One line: whether the firewall and the classes serve exactly the clients who are online.
int CheckTcRules(Operands operands);
// Asks the reverse proxy, whose reply to "check_tc" must be a JSON object with "success": true.
int CheckPortalMarks(Operands operands);

// Brings the IP pools up from their saved settings, after an installation or a boot (pools.cpp).
int StartPools(Operands operands);
// The services that a boot starts, one name a line, in their order (services.cpp).
int ListServices(Operands operands);
// Starts the named service after a boot, if it is enabled; each on its own, so that one that fails
// or stalls keeps no other down.
int StartService(Operands operands);
// Closes the connection records of the sessions that began before this boot, as abnormal ends,
// unless that is done already: for a boot, before tunvexd starts (services.cpp).
int CloseConnections(Operands operands);

// The L2TP service's plain key file, around the IPsec daemon's loading of it (l2tp.cpp).
int RestoreL2tpKey(Operands operands);
int RemoveL2tpKey(Operands operands);

// What the OpenVPN daemon reports about its clients (openvpn.cpp). ADDRESS is the client's in the
// tunnel. The password has been checked before the login, which fails for a user to be turned away.
int OpenVpnLogin(Operands operands);
int OpenVpnLogout(Operands operands);
int OpenVpnLogoutAll(Operands operands);

}  // namespace VOSK::Tunvex::tool
