// A client address through the daemon, against busybox udhcpc asking the same dnsmasq.

#include <stdexcept>

#include "figure.h"
#include "include/paths.h"
#include "support/device.h"
#include "utils/dhcp_utils.h"
#include "utils/program.h"

using namespace VOSK::Tunvex;

namespace {

constexpr int kRuns = 51;

double ThroughDaemon() {
  unsigned address = 0;
  const double time = bench::Milliseconds(
      [&] { DHCPUtils::SendDhcpRequest(TUNVEX_VPN_L2TP, address, TUNVEX_DHCP_PACKET_CLIENT); });
  DHCPUtils::SendDhcpRelease(TUNVEX_VPN_L2TP, address);
  return time;
}

// A new hardware address each time, as the daemon's clients have.
double ThroughUdhcpc(int run) {
  test::Shell("ip link set client address 02:00:00:00:09:" + std::to_string(10 + run));
  return bench::Milliseconds([] {
    if (RunProgram(test::kShellLimit, "/bin/busybox", "udhcpc", "-i", "client", "-fnq", "-s",
                   "/bin/true") != 0) {
      throw std::runtime_error("udhcpc got no lease");
    }
  });
}

}  // namespace

int main() try {
  // udhcpc reports every step there.
  if (freopen("/dev/null", "w", stderr) == nullptr) return 1;
  test::Shell(R"(
    ip link add port master vbr3 up type veth peer name client
    ip link set client arp off up)");
  const test::Daemon daemon(kDhcpSocket);

  std::vector<double> ours;
  std::vector<double> reference;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(ThroughDaemon());
    reference.push_back(ThroughUdhcpc(run));
  }
  bench::PrintFigure("lease", bench::Median(ours), bench::Median(reference), "ms");
} catch (const std::exception& error) {
  printf("lease: %s\n", error.what());
  return 1;
}
