#pragma once

#include <string>

#include "support/device.h"

// A real OpenVPN server on the device, and real clients outside it. Call BootNetwork first.
namespace VOSK::Tunvex::test {

// Switches the service on with its saved settings, (re)starts it, and exports the clients' archive.
void StartOpenVpn();

// A client that runs the exported configuration, on a host of its own behind the host "wan". It
// logs in at once, and says goodbye to the server when it is stopped with SIGTERM.
class OpenVpnClient {
 public:
  // An empty password stands for the user's own. `server` is 192.0.2.2 or, for IPv6, 2001:db8::2.
  explicit OpenVpnClient(const std::string& user, const std::string& password = "",
                         const std::string& server = "192.0.2.2");

  // Waits for the outcome of the login.
  [[nodiscard]] bool Connected();
  // The command, to be run on the client's host.
  std::string On(const std::string& command) const;
  bool Pings(const std::string& address = "10.8.0.1") const;
  std::string TunnelAddress() const;
  // The IPv4 address of the client's host.
  std::string RealAddress() const;
  std::string Log() const;
  Process& Program() { return program_; }

 private:
  int number_;
  Process program_;
};

}  // namespace VOSK::Tunvex::test
