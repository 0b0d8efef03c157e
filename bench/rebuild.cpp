// A rebuild of the traffic-control rules with 1000 clients online, from the request to the daemon's
// answer, against the same rules put in force by one bare iptables-restore and one bare tc -batch:
// once with the clients all one user's, and once with each a user of its own.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// With 1000 clients online, each of the user that `user_of` names.
void Measure(const char* name, const std::function<std::string(int)>& user_of) {
  std::vector<CntDbHelper::Conf> records;
  for (int client = 0; client < kClients; ++client) {
    records.push_back(test::AddConnection(user_of(client), TUNVEX_VPN_OPENVPN, Address(client)));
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
  PrintFigure(name, Median(ours), Median(bare), "ms");
  for (const CntDbHelper::Conf& record : records) CntDbHelper::UpdateCnt(record);
}

// A thousand users of their own, all in the limited group, beside alice.
void AddUsers() {
  std::string passwd;
  std::string members;
  for (int user = 0; user < kClients; ++user) {
    passwd += vosk::Format("user%d:x:%d:100::/:/bin/false\n", user, 20000 + user);
    members += vosk::Format(",user%d", user);
  }
  test::WriteText("/run/passwd", passwd);
  test::Shell("cat /run/passwd >>/etc/passwd; sed -i '/^staff:/s/$/" + members + "/' /etc/group");
}

void Run() {
  test::AddPlainClients();
  AddUsers();
  test::Limit({TUNVEX_UG_GROUP, "staff"}, 1000);
  const test::Daemon daemon(kTcSocket);
  Measure("rebuild", [](int) { return std::string("alice"); });
  Measure("rebuild-users", [](int client) { return vosk::Format("user%d", client); });
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
