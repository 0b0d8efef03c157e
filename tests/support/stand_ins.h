#pragma once

#include <string>

#include "support/device.h"

// The SSL-VPN daemon and the reverse proxy are other programs of the package. Small ones that
// really hold their ports and answer take their place (stand_ins/), under the real scripts.
namespace VOSK::Tunvex::test {

void InstallStandIns();

// The name of the program that listens on a TCP port, as the kernel has it. Empty for none.
std::string ListenerOn(int port);

// Each installs the stand-ins, switches its services on in the settings and runs the script. No
// port is moved, so use them while the system web server is not running.
void StartSslDaemon();
void StartReverseProxy();

// The daemon's own view of a connection, which a kick ends.
void ConnectSslClient(const CntDbHelper::Conf& connection);
bool IsSslClientConnected(const CntDbHelper::Conf& connection);
// The paths of its local requests so far, and "reload_route" for each such reload.
Lines SslDaemonRequests();

// The commands that the proxy has answered, each as "CMD" or "CMD OPTION".
Lines ProxyCommands();

}  // namespace VOSK::Tunvex::test
