/*
 * Builds a small internet out of network namespaces and runs openvpn clients in it against the
 * device's server. StartOpenVpn has to come before a client is constructed, because preparing a
 * client unzips the archive that it exports. The constructor first makes a host, whose number
 * names its namespace and its files under /run, then writes those files and starts openvpn with
 * them. Later questions are answered from the log file or by commands run inside the client's
 * namespace.
 */
#include "support/openvpn.h"

#include <stdexcept>

#include "include/paths.h"
#include "platform/base/text.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex::test {
namespace {

std::string HostName(int number) { return "client" + std::to_string(number); }

std::string FileOf(int number, const char* ending) { return "/run/" + HostName(number) + ending; }

// Client N is 198.51.100.(10 + N), and 2001:db8:1::(10 + N) where there is IPv6.
int AddHost() {
  // Numbers run on for the life of the process and are not given out twice, so the first host is
  // client1 at 198.51.100.11. The bridge exists once for all hosts, hence the check for 0.
  static int count = 0;
  if (count == 0) {
    Shell(R"sh(
      ip -netns wan link add internet up type bridge
      ip -netns wan address add 198.51.100.1/24 dev internet
      ip netns exec wan sysctl -qw net.ipv4.ip_forward=1)sh");
  }
  Shell("n=" + std::to_string(++count) + R"sh(
    ip netns add client$n
    ip -netns wan link add client$n up master internet type veth peer name eth0 netns client$n
    ip -netns client$n link set lo up
    ip -netns client$n link set eth0 up
    ip -netns client$n address add 198.51.100.$((10 + n))/24 dev eth0
    ip -netns client$n route add 192.0.2.0/24 via 198.51.100.1)sh");
  return count;
}

// The shared addresses and the device's route use "replace", so that a second IPv6 client can run
// this again. With nodad an address is usable at once, without the wait for duplicate address
// detection.
void AddIpv6(int number) {
  Shell("n=" + std::to_string(number) + R"sh(
    ip netns exec wan sysctl -qw net.ipv6.conf.all.forwarding=1
    ip address replace 2001:db8::2/64 dev eth0 nodad
    ip -netns wan address replace 2001:db8::1/64 dev eth0 nodad
    ip -netns wan address replace 2001:db8:1::1/64 dev internet nodad
    ip -netns client$n address add 2001:db8:1::$((10 + n))/64 dev eth0 nodad
    ip -netns client$n route add 2001:db8::/64 via 2001:db8:1::1
    ip route replace 2001:db8:1::/64 via 2001:db8::1)sh");
}

// Does what README.txt tells a user to, and gives the client's command line.
std::string Prepare(int number, const std::string& user, const std::string& password,
                    const std::string& server) {
  if (vosk::Contains(server, ":")) AddIpv6(number);
  const std::string config = FileOf(number, ".ovpn");
  const std::string login = FileOf(number, ".login");
  const std::string log = FileOf(number, ".log");
  Shell("unzip -p " TUNVEX_TARGET
        "/etc/openvpn/keys/openvpn.zip VPNConfig.ovpn | sed s/YOUR_SERVER_IP/" +
        server + "/ >" + config);
  // An empty password becomes the user's name with a suffix: alice logs in with "alice-secret".
  WriteText(login, user + "\n" + (password.empty() ? user + "-secret" : password) + "\n");
  WriteText(log, "");
  // The exec replaces the shell, so that a signal to the process reaches openvpn itself.
  return "exec ip netns exec " + HostName(number) + " openvpn --config " + config +
         " --auth-user-pass " + login + " --providers legacy default --verb 3 --log-append " + log;
}

}  // namespace

void StartOpenVpn() {
  OpenVPNServer server;
  server.enable = true;
  server.SaveConfig();
  server.Restart();
  if (!server.ZipCreate()) throw std::runtime_error("Test step failed: export the archive");
}

// Members are initialized in the order of their declaration, and Prepare needs number_, so number_
// must stay declared before program_.
OpenVpnClient::OpenVpnClient(const std::string& user, const std::string& password,
                             const std::string& server)
    : number_(AddHost()), program_(Prepare(number_, user, password, server)) {}

bool OpenVpnClient::Connected() {
  const auto is_up = [&] { return vosk::Contains(Log(), "Initialization Sequence Completed"); };
  // An openvpn that exits, as after a refused login, ends the wait early. The log is then read
  // once more, since the end of the wait alone does not tell success from failure.
  return Eventually([&] { return is_up() || !program_.Running(); }) && is_up();
}

std::string OpenVpnClient::On(const std::string& command) const {
  return "ip netns exec " + HostName(number_) + " " + command;
}

bool OpenVpnClient::Pings(const std::string& address) const {
  // With both -c and -w, ping keeps sending until one reply comes or 3 s have passed, so a single
  // lost packet does no harm. Binding to tun0 keeps a reply by another path from counting.
  return Succeeds(On("ping -q -c 1 -i 0.2 -w 3 -I tun0 " + address));
}

std::string OpenVpnClient::TunnelAddress() const {
  return Shell(On(R"(ip -4 -o address show tun0 | sed -E 's/.* inet ([0-9.]+).*/\1/')"));
}

std::string OpenVpnClient::RealAddress() const {
  return "198.51.100." + std::to_string(10 + number_);
}

std::string OpenVpnClient::Log() const { return ReadText(FileOf(number_, ".log")); }

}  // namespace VOSK::Tunvex::test
