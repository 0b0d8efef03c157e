// Adding one more client, from the request to the daemon's answer, against its five bare iptables
// commands on the same firewall.

#include "figure.h"
#include "online_clients.h"
#include "tc/tc_machine_control.h"

int main() {
  using namespace VOSK::Tunvex;
  using bench::OnlineClients;
  constexpr int kRuns = 21;
  constexpr int kNewcomer = OnlineClients::kCount;

  const OnlineClients clients;
  const std::string address = OnlineClients::Address(kNewcomer);
  TCMachineController firewall;
  std::vector<double> ours;
  std::vector<double> bare;
  // In turns, so that both meet the same load.
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(bench::Milliseconds([] { OnlineClients::Ask(TC_ADD_USER, kNewcomer); }));
    OnlineClients::Ask(TC_DEL_USER, kNewcomer);
    bare.push_back(bench::Milliseconds([&] { firewall.AddTCIptableRule(address, 2000, 2001); }));
    firewall.DelTCIptableRule(VPN_TRAN_UPLOAD, address, "2000");
    firewall.DelTCIptableRule(VPN_TRAN_DOWNLOAD, address, "2001");
  }
  bench::PrintFigure("add-user", bench::Median(ours), bench::Median(bare), "ms");
}
