// One sampling, from the request to the daemon's answer, against the bare listings that it reads.

#include <stdexcept>
#include <thread>

#include "figure.h"
#include "online_clients.h"
#include "utils/program.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr int kRuns = 11;

void ReadListings() {
  for (const char* interface : {"eth0", "br0", "lo", "tun0"}) {
    (void)ReadProgram(kTrafficControlLimit, "/sbin/tc", "-s", "class", "show", "dev", interface)
        .value();
  }
  (void)ReadProgramQuietly(kListingLimit, "/usr/sbin/ipsec", "whack", "--trafficstatus").value();
}

void Run() {
  const OnlineClients clients;
  std::vector<double> ours;
  std::vector<double> bare;
  for (int run = 0; run < kRuns; ++run) {
    // A second sampling within one second would do nothing. When the daemon's own timer gets in
    // first, that run is too fast, but there are too few of those to move the median.
    std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    ours.push_back(Milliseconds([] { OnlineClients::Ask(TC_SAMPLING); }));
    bare.push_back(Milliseconds(ReadListings));
  }
  if (std::stoi(test::Query("SELECT count(*) FROM traffic_data").at(0)) <
      kRuns * OnlineClients::kCount) {
    throw std::runtime_error("The samplings did not store every client");
  }
  PrintFigure("sampling", Median(ours), Median(bare), "ms");
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
