// A rebuild of the traffic-control rules with 1000 clients online, from the request to the daemon's
// answer, against the same rules put in force by one bare iptables-restore and one bare tc -batch.

#include <stdexcept>

#include "figure.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "support/traffic_control.h"
#include "tc/tc_client.h"
#include "utils/program.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr int kClients = 1000;
constexpr int kRuns = 11;
constexpr int kRulesPerClient = 5;

constexpr char kRestore[] = "/sbin/iptables-restore";
constexpr char kTc[] = "/sbin/tc";
// What the daemon handed to the two programs.
constexpr char kRules[] = "/run/reference.rules";
constexpr char kBatch[] = "/run/reference.batch";

std::string Address(int client) {
  return vosk::Format("10.8.%d.%d", client / 250, 2 + client % 250);
}

void Rebuild() { AskTcServer(MakeTcRequest(TC_REBUILD_TC_RULE), "Refused"); }

void ApplyTheSameRules() {
  if (RunProgram(kRestore, "--noflush", kRules) != 0 || RunProgram(kTc, "-batch", kBatch) != 0) {
    throw std::runtime_error("The reference failed");
  }
}

void Run() {
  test::AddPlainClients();
  test::Limit({TUNVEX_UG_GROUP, "staff"}, 1000);
  const test::Daemon daemon(kTcSocket);
  for (int client = 0; client < kClients; ++client) {
    test::AddConnection("alice", TUNVEX_VPN_OPENVPN, Address(client));
  }
  Rebuild();

  test::Shell(vosk::Format("cp -L %s /run/iptables-restore && rm %s", kRestore, kRestore));
  test::ReplaceProgram(kRestore,
                       vosk::Format("cp \"$2\" %s; exec /run/iptables-restore \"$@\"", kRules));
  Rebuild();
  test::Shell(vosk::Format("cp /run/vosktc/input %s; rm %s; ln -s /etc/alternatives/%s %s", kBatch,
                           kRestore, "iptables-restore", kRestore));

  std::vector<double> ours;
  std::vector<double> bare;
  // In turns, so that both meet the same load.
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(Milliseconds(Rebuild));
    bare.push_back(Milliseconds(ApplyTheSameRules));
  }
  if (test::FirewallRules().size() != kClients * kRulesPerClient) {
    throw std::runtime_error("The rebuild did not give every client its rules");
  }
  PrintFigure("rebuild", Median(ours), Median(bare), "ms");
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
