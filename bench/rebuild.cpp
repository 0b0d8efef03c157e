// A rebuild of the traffic-control rules with 1000 clients online, from the request to the daemon's
// answer, against the same rules put in force by one bare iptables-restore and one bare tc -batch:
// once with the clients all one user's, and once with each a user of its own. Then, with 2 clients
// online among 200000 users and 20000 groups, the rebuild's reading of the name service against
// the bare searches for those 2 users and their groups, and the whole rebuild against the same
// with only the device's few users.

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "figure.h"
#include "include/paths.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "support/traffic_control.h"
#include "tc/tc_client.h"
#include "utils/program.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::bench {
namespace {

constexpr int kClients = 1000;
constexpr int kDirectoryUsers = 200000;
constexpr int kDirectoryGroups = 20000;
constexpr int kMembersPerGroup = 10;
constexpr int kClientsInTheDirectory = 2;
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
  if (RunProgram(kFirewallLimit, kRestore, "--wait=3", "--noflush", kRules) != 0 ||
      RunProgram(kTrafficControlLimit, kTc, "-batch", kBatch) != 0) {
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
  test::ReplaceProgram(kRestore, vosk::Format("for input; do :; done; cp \"$input\" %s; "
                                              "exec /run/iptables-restore \"$@\"",
                                              kRules));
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

// Each of the directory's groups has members of its own.
void AddDirectory() {
  std::string passwd;
  for (int user = 0; user < kDirectoryUsers; ++user) {
    passwd += vosk::Format("member%d:x:%d:100::/:/bin/false\n", user, 100000 + user);
  }
  std::string groups;
  for (int group = 0; group < kDirectoryGroups; ++group) {
    groups += vosk::Format("team%d:x:%d:", group, 400000 + group);
    for (int member = 0; member < kMembersPerGroup; ++member) {
      groups += vosk::Format("%smember%d", member == 0 ? "" : ",",
                             (group * kMembersPerGroup + member) % kDirectoryUsers);
    }
    groups += "\n";
  }
  test::WriteText("/run/passwd", passwd);
  test::WriteText("/run/group", groups);
  test::Shell("cat /run/passwd >>/etc/passwd; cat /run/group >>/etc/group");
}

// The rebuild with 2 clients online, first among the few users of the device and then among the
// directory's, and the rebuild's reading of the name service for those 2 users against the bare
// searches of each user and its groups.
void MeasureDirectory() {
  std::vector<CntDbHelper::Conf> records;
  std::set<std::string> users;
  for (int client = 0; client < kClientsInTheDirectory; ++client) {
    const std::string user = vosk::Format("member%d", client * 99991 % kDirectoryUsers);
    users.insert(user);
    test::Shell(vosk::Format("echo %s:x:%d:100::/:/bin/false >>/etc/passwd", user.c_str(),
                             100000 + client * 99991 % kDirectoryUsers));
    records.push_back(test::AddConnection(user, TUNVEX_VPN_OPENVPN, Address(client)));
  }
  const auto rebuilds = [] {
    Rebuild();
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) times.push_back(Milliseconds(Rebuild));
    return Median(times);
  };
  const double among_few = rebuilds();
  test::Shell("sed -i /^member/d /etc/passwd");
  AddDirectory();
  const double among_many = rebuilds();
  if (test::FirewallRules().size() != kClientsInTheDirectory * kRulesPerClient) {
    throw std::runtime_error("The rebuild did not give every client its rules");
  }

  const auto search = [&] {
    for (const std::string& user : users) {
      const std::optional<vosk::Account> account = vosk::FindUser(user);
      if (!account || vosk::GroupsOf(*account).empty()) throw std::runtime_error("No such user");
    }
  };
  const auto read = [&] {
    if (Utils::FindUsers(users).size() != users.size()) throw std::runtime_error("Unknown users");
  };
  std::vector<double> ours;
  std::vector<double> bare;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(Milliseconds(read));
    bare.push_back(Milliseconds(search));
  }
  PrintFigure("rebuild-directory", Median(ours), Median(bare), "ms");
  PrintFigure("rebuild-directory-whole", among_many, among_few, "ms");
  for (const CntDbHelper::Conf& record : records) CntDbHelper::UpdateCnt(record);
}

void Run() {
  test::AddPlainClients();
  AddUsers();
  test::Limit({TUNVEX_UG_GROUP, "staff"}, 1000);
  const test::Daemon daemon(kTcSocket);
  Measure("rebuild", [](int) { return std::string("alice"); });
  Measure("rebuild-users", [](int client) { return vosk::Format("user%d", client); });
  MeasureDirectory();
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
