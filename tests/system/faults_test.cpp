// Whatever stops an operation that saves, each file is afterwards wholly old or wholly new.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "daemon/lease_file.h"
#include "object/ippool.h"
#include "platform/base/text.h"
#include "remotedesktop/remotedesktop.h"
#include "support/device.h"
#include "support/matchers.h"
#include "support/sites.h"
#include "tc/tc.h"
#include "traffic/block_db_helper.h"
#include "traffic/traffic_db_helper.h"
#include "utils/dhcp_utils.h"
#include "utils/secret.h"
#include "utils/socket_client.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"
#include "vpn/ssl_vpn_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::test {
namespace {

// One kind of save for both tests to interrupt. It is run many times, here and in forked
// processes, each time from the same restored files.
struct Operation {
  const char* name;
  std::function<void()> save;
  // Rewritten under its own lock rather than replaced, so that a kill may leave it damaged.
  const char* in_place = "";
  // Runs once, before the old state is archived, so what it creates belongs to the old state.
  std::function<void()> prepare = [] {};
};

template <class Server>
void SaveWith(const char* key, const Json::Value& value) {
  Json::Value settings;
  settings[key] = value;
  settings["client_num"] = 7;
  Server server;
  server.SetConfig(settings);
  server.SaveConfig();
}

void SavePortal() {
  WebPortal portal;
  portal.conf.max_connections = 7;
  portal.SaveConfig();
}

void SaveGateway() {
  RemoteDesktop gateway;
  // Flipped rather than set, so that the save changes the file whatever value was stored.
  gateway.allow_save_auth = !gateway.allow_save_auth;
  gateway.SaveConfig();
}

void SaveTrafficControl() {
  TC tc;
  tc.InitAll();
  tc.GetNewUserMark("alice", "10.8.0.6", "tunvex-openvpn", VPNTranType{});
  tc.AddInterfaceWithDefaultRule("tun7", "tunvex-openvpn");
  tc.Save();
}

// Enough of them that the file needs more blocks than it has.
void SaveLeases() {
  std::vector<DhcpLease> leases;
  for (uint32_t host = 2; host < 100; ++host) {
    leases.push_back(
        {.vpn_type = TUNVEX_VPN_L2TP, .client_ip = 0xac150000 + host, .server_ip = 0xac150001});
  }
  WriteLeaseFile(leases);
}

// Two policies with two targets each take several rows, so a save that stopped between them would
// show. `subject` is the field that differs between the two policy types.
template <class Policy>
std::vector<Policy> TwoPolicies(std::string Policy::*subject, const char* value) {
  std::vector<Policy> policies(2);
  for (Policy& policy : policies) {
    policy.policy_name = &policy == &policies[0] ? "first" : "second";
    policy.*subject = value;
    policy.targets = {{TUNVEX_UG_USER, "alice"}, {TUNVEX_UG_GROUP, "staff"}};
  }
  return policies;
}

// RemovePool below deletes pool "4", so it relies on this pool being given that id.
void AddPool() { Ippool().AddConfig("guests", "subnet", "10.77.0.0/24", true); }

const Operation kOperations[] = {
    {"L2TPSettings", [] { SaveWith<L2TPServer>("psk", "new key"); }},
    {"PPTPSettings", [] { SaveWith<PPTPServer>("mtu", 1300); }},
    {"OpenVPNSettings", [] { SaveWith<OpenVPNServer>("port", 1195); }},
    {"SslVPNSettings", [] { SaveWith<SslVPNServer>("port", 44300); }, "vpnserver.conf"},
    {"PortalSettings", SavePortal},
    {"GatewaySettings", SaveGateway},
    {"AddPool", AddPool},
    {"RemovePool", [] { Ippool().RemoveConfig("4"); }, "", AddPool},
    {"AddSite", [] { AddSite(); }},
    {"DeleteSite", [] { IPsecServer().DelTunnel(1); }, "", [] { AddSite(); }},
    {"TrafficControl", SaveTrafficControl, "", [] { TC().InitAll(); }},
    {"Leases", SaveLeases, "tunvex_lease.conf", [] { WriteLeaseFile({}); }},
    {"SpeedLimits",
     [] { TrafficDbHelper::AddTrafficPolicy(TwoPolicies(&TrafficPolicy::service, "all")); }},
    {"BlockPolicies",
     [] { BlockDbHelper::AddBlockPolicy(TwoPolicies(&BlockPolicy::block_address, "10.9.9.9")); }},
};

// The package's files by name. The database stands for its rows.
using Files = std::map<std::string, std::string>;

// No secret is encrypted the same way twice.
std::string WithPlainSecrets(std::string text) {
  // Text that matches but does not decrypt is left as it stands.
  static const std::regex encoded("[A-Za-z0-9_-]{54,}");
  std::smatch match;
  if (std::regex_search(text, match, encoded)) {
    text.replace(match.position(), match.length(),
                 DecryptSecret(match.str()).value_or(match.str()));
  }
  return text;
}

// Temporary files are left out because an interrupted save may leave them behind, and the
// database's own files because its dump stands for them.
Files ReadFiles() {
  EXPECT_EQ(Query("PRAGMA integrity_check"), Lines{"ok"});
  Files files = {{"database", vosk::Join(Query(".dump --data-only"), "\n")}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TUNVEX_ETC)) {
    const std::string name = entry.path().filename();
    if (!entry.is_regular_file() || vosk::Contains(name, ".tmp") || vosk::Contains(name, ".db"))
      continue;
    files[name] = WithPlainSecrets(ReadText(entry.path()));
  }
  return files;
}

// A missing file yields nullopt, so absence can be compared like any content: for a file that the
// save creates, absence is the old state.
std::optional<std::string> ContentOf(const Files& files, const std::string& name) {
  return files.contains(name) ? std::optional(files.at(name)) : std::nullopt;
}

// Some architectures have no plain rename or unlink system call, only the variants that take a
// directory, hence the condition.
bool ChangesAFile(uint64_t call) {
  constexpr uint64_t kCalls[] = {SYS_write,     SYS_pwrite64,  SYS_ftruncate,
                                 SYS_fallocate, SYS_renameat2, SYS_unlinkat,
#ifdef SYS_rename
                                 SYS_rename,    SYS_unlink,
#endif
                                 SYS_renameat};
  return std::find(std::begin(kCalls), std::end(kCalls), call) != std::end(kCalls);
}

// Runs `work` in a process that is killed as it is about to change a file for the `count`th time.
// False when it finished before that.
bool KillAtChange(int count, const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // The child stops itself here so that the parent can set its tracing options before any work
    // is done.
    raise(SIGSTOP);
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Without this option the request below could not tell system call stops from other traps, and
  // nothing would be counted. Programs that the work starts are not traced, so their changes do
  // not count.
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD);
  while (count > 0 && WIFSTOPPED(status)) {
    // The child runs to the next entry to or exit from a system call. Only entries are counted, so
    // a call counts once and, with a count of 1, the child is stopped before its first change is
    // made.
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    __ptrace_syscall_info call{};
    // Once the child has exited this request fails and `call` stays zeroed, which is not an entry,
    // so the count is left alone.
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call);
    count -= call.op == PTRACE_SYSCALL_INFO_ENTRY && ChangesAFile(call.entry.nr);
  }
  if (count > 0) return false;
  kill(child, SIGKILL);
  // Waits until the child is really gone, and its locks with it, before the caller looks at the
  // files.
  waitpid(child, &status, 0);
  return true;
}

class Faults : public testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    BootNetwork();
    for (const char* script : {kIpsecScript, kIppoolScript}) ReplaceProgram(script);
    // A record of an account is no part of any one operation.
    Utils::GetDBAccountID(TUNVEX_UG_USER, "alice");
    for (const unsigned gid : Utils::GetGroupIDs("alice")) {
      Utils::GetDBAccountID(TUNVEX_UG_GROUP, gid);
    }
    GetParam().prepare();
    // The archive lies outside the saved folders, so Restore does not delete it. The small tmpfs
    // gives FullDisk a disk that it can fill quickly.
    Shell("tar -cPf /run/old.tar " + std::string(kSavedFolders) +
          "; mount -t tmpfs -o size=4m tmpfs " TUNVEX_ETC);

    // The new mount is empty and hides the real files, so they have to be unpacked into it before
    // the first reading.
    Restore();
    old_ = ReadFiles();
    GetParam().save();
    new_ = ReadFiles();
    // An operation that changed nothing would pass both tests without proving anything.
    ASSERT_NE(old_, new_);
  }

  static void Restore() {
    // Emptying the folders first removes files that the last run added. The folders themselves
    // stay, since one of them is a mount point.
    Shell("find " + std::string(kSavedFolders) + " -mindepth 1 -delete; tar -xPf /run/old.tar");
  }

  void ExpectOldOrNew(const Files& files, const std::string& except = "") const {
    // Going through the old names too catches a file that has vanished. A name found only in new_
    // needs no check, as its absence is the old state.
    for (const Files* names : {&files, &old_}) {
      for (const auto& [name, unused] : *names) {
        if (name == except) continue;
        EXPECT_THAT(ContentOf(files, name),
                    testing::AnyOf(ContentOf(old_, name), ContentOf(new_, name)))
            << name;
      }
    }
  }

  static void ExpectTheDaemonToServe() {
    const Daemon daemon(kDhcpSocket);
    unsigned address = 0;
    DHCPUtils::SendDhcpRequest(TUNVEX_VPN_L2TP, address, TUNVEX_DHCP_PACKET_CLIENT);
    EXPECT_NE(address, 0);
    // The daemon may answer DHCP before it listens on this socket, so the packet has to wait for
    // it.
    ASSERT_TRUE(Eventually([] { return Succeeds(std::string("ss -xl | grep -qF ") + kTcSocket); }));
    TCPacket rebuild;
    rebuild.command = TC_REBUILD_TC_RULE;
    EXPECT_EQ(ExchangePacket(kTcSocket, rebuild).ToString(),
              "TC_ACTION_RESULT : { Return Code: 0 }");
  }

  static constexpr char kSavedFolders[] =
      TUNVEX_ETC " /usr/vosk/etc /usr/local/etc/services.d /etc/dhcpd";

  Files old_;
  Files new_;
};

// With no space at all, then with a block more each time, until the operation says it succeeded.
TEST_P(Faults, FullDisk) {
  bool saved = false;
  for (int blocks = 0; !saved && blocks < 100; ++blocks) {
    SCOPED_TRACE(vosk::Format("%d blocks free", blocks));
    // The filler takes all the space, then gives back 4 KB per block: on the third pass, with
    // `blocks` at 2, 8 KB are free.
    Restore();
    Shell(vosk::Format("cd " TUNVEX_ETC "; ! cat /dev/zero >filler 2>&-; truncate -s -%dK filler",
                       4 * blocks));
    try {
      GetParam().save();
      saved = true;
    } catch (const TunvexException&) {
    }
    // Removed before the files are read, or it would be compared as one of them.
    Shell("rm " TUNVEX_ETC "/filler");
    const Files files = ReadFiles();
    ExpectOldOrNew(files);
    if (saved) {
      // A failed save may leave some files old and others new, but one that reports success must
      // have written them all.
      EXPECT_EQ(files, new_);
    }
  }
  EXPECT_TRUE(saved);
}

// Before each step that changes a file, in turn.
TEST_P(Faults, Killed) {
  int step = 1;
  // Every run starts from the old files, including the last, which finishes unharmed. A save with
  // five changing calls is killed five times and leaves `step` at 6.
  for (Restore(); KillAtChange(step, GetParam().save); Restore()) {
    SCOPED_TRACE(vosk::Format("killed at step %d", step++));
    ExpectOldOrNew(ReadFiles(), GetParam().in_place);
    if (*GetParam().in_place != '\0') ExpectTheDaemonToServe();
  }
  // Requires at least two kills, so that tracing which counted nothing cannot pass.
  EXPECT_GT(step, 2);
  EXPECT_EQ(ReadFiles(), new_);
}

INSTANTIATE_TEST_SUITE_P(Saving, Faults, testing::ValuesIn(kOperations),
                         [](const auto& operation) { return operation.param.name; });

}  // namespace
}  // namespace VOSK::Tunvex::test
