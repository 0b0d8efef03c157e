// The daemon's size when idle, and whether serving makes it grow.

#include <climits>
#include <filesystem>

#include "figure.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "support/leases.h"
#include "support/traffic_control.h"
#include "utils/clock.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr double kIdleTargetMiB = 20;
constexpr int kRequestsPerRound = 20;

// The kernel gives VmRSS in kilobytes, so dividing by 1024 makes MiB: 20480 becomes 20.
double ResidentMiB(pid_t pid) {
  const std::string command = vosk::Format("awk '/^VmRSS/ { print $2 }' /proc/%d/status", pid);
  return std::stod(test::Shell(command)) / 1024;
}

// The fewest of several looks, since a timer may be in the middle of a pass.
double Descriptors(pid_t pid) {
  // Starts above any real count, so the first look replaces it. A descriptor opened for a moment
  // raises some looks but not the minimum.
  long fewest = LONG_MAX;
  for (int look = 0; look < 10; ++look) {
    Clock::Get().Sleep(std::chrono::milliseconds(50));
    std::filesystem::directory_iterator open(vosk::Format("/proc/%d/fd", pid));
    fewest = std::min(fewest, std::distance(open, {}));
  }
  return fewest;
}

void Ask(PacketCommand command, int round) {
  TCPacket request;
  request.command = command;
  TCPacket::SetText(request.name, "alice");
  TCPacket::SetText(request.ip, vosk::Format("10.8.0.%d", 10 + round % 100));
  TCPacket::SetText(request.type, test::kOpenVpn);
  TCPacket::SetText(request.iface, "tun0");
  if (ExchangePacket(kTcSocket, request).result != 0) throw std::runtime_error(request.ToString());
}

void Serve(int requests) {
  for (int round = 0; round < requests / kRequestsPerRound; ++round) {
    // A round adds up to kRequestsPerRound: 3 here, 7 leases with a request and a release each, 1
    // hook and 2 odd DHCP packets make 20. Whoever changes the mix must change that constant too.
    for (const PacketCommand command : {TC_ADD_USER, TC_SAMPLING, TC_DEL_USER}) Ask(command, round);
    for (int lease = 0; lease < 7; ++lease) test::ReleaseAddress(test::RequestAddress());

    HookPacket hook;
    hook.command = HOOK_S2S_UPDATE_IF;
    SendPacket(kHookSocket, hook);

    // One that fails, and one that is not the server's.
    DHCPPacket refused;
    refused.command = DHCP_PPTP_GET_IP;
    (void)ExchangePacket(kDhcpSocket, refused);
    refused.command = DHCP_RELEASE_ACK;
    SendPacket(kDhcpSocket, refused);
  }
}

void Run() {
  test::AddPlainClients();
  const test::Daemon daemon(kTcSocket);
  // The count is dropped. The call's ten sleeps of 50 ms give the new daemon half a second before
  // its idle size is read.
  Descriptors(daemon.Pid());
  PrintFigure("memory-idle", ResidentMiB(daemon.Pid()), kIdleTargetMiB, "MiB");

  // These 50 rounds let caches and buffers fill before the baseline is taken. The 450 rounds that
  // follow are compared with it, so a ratio near 1 means that serving leaves nothing behind.
  Serve(1000);
  const double descriptors = Descriptors(daemon.Pid());
  const double resident = ResidentMiB(daemon.Pid());
  Serve(9000);
  PrintFigure("memory-descriptors", Descriptors(daemon.Pid()), descriptors, "fds");
  PrintFigure("memory-growth", ResidentMiB(daemon.Pid()), resident, "MiB");
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
