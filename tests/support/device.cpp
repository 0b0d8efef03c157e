/*
 * Carries out what tests do to the sandbox, from shell commands and replaced files to background
 * processes and name servers. Steps that a test relies on go through Require, which turns a
 * failure into an exception that names the step. Conditions that take time are polled by
 * Eventually, on which Logged and the start of a Daemon rest. Process and the name servers tie a
 * process or a socket to a C++ scope, so a test ends them by leaving it.
 */
#include "support/device.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "platform/core/privilege.h"
#include "utils/applications.h"
#include "utils/program.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex::test {
namespace {

constexpr char kLog[] = "/var/log/messages";

void Require(bool done, const std::string& step) {
  if (!done) throw std::runtime_error("Test step failed: " + step);
}

Lines ToLines(const std::string& text) {
  const std::vector<std::string_view> lines = vosk::SplitLines(text);
  return {lines.begin(), lines.end()};
}

// Only the last part of the path counts: /usr/sbin/ipsec records in /run/ipsec.calls, and a
// program of the same name elsewhere would share that file.
std::string CallRecordOf(const std::string& path) {
  return "/run/" + std::filesystem::path(path).filename().string() + ".calls";
}

// Grant and Revoke differ only in the list of addresses, which is empty to revoke. value() throws
// for a user that does not exist.
void SetPrivilege(const std::string& user, TUNVEX_VPN_TYPE service, const Lines& addresses) {
  const VKLIB_APP_PRIV_RULE rule = {VKLIB_APP_PRIV_USER, vosk::FindUser(user).value().id,
                                    ApplicationOf(service), addresses};
  Require(VKLIBAppPrivRuleSet({rule}) == 0, "set a privilege of " + user);
}

}  // namespace

void BootNetwork() { Shell("$TUNVEX_ROOT/scripts/device/network"); }

std::string Shell(const std::string& command) {
  // With -e the script ends at the first command that fails, so a failure in the middle is
  // reported too. A pipeline counts by its last command only.
  std::optional<ProgramOutput> output = ReadProgram(kShellLimit, "/bin/sh", "-ec", command);
  Require(output && output->status == 0, command);
  if (output->text.ends_with('\n')) output->text.pop_back();
  return output->text;
}

bool Succeeds(const std::string& command) {
  return RunProgram(kShellLimit, "/bin/sh", "-ec", command) == 0;
}

std::string ReadText(const std::string& path) {
  const std::optional<std::string> text = vosk::ReadFile(path);
  Require(text.has_value(), "read " + path);
  return *text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  Require(vosk::ReplaceFile(path, text, vosk::kPublicFileMode), "write " + path);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  Require(stat(path.c_str(), &status) == 0, "stat " + path);
  // Keeps the nine rwx bits and drops the file type, setuid, setgid and sticky bits, so the result
  // compares directly with a value such as 0600.
  return status.st_mode & ACCESSPERMS;
}

void ReplaceProgram(const std::string& path, const std::string& body) {
  // The script only appends, so replacing a program again keeps the calls recorded so far. An
  // argument with a line feed in it would read as two calls.
  WriteText(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" + CallRecordOf(path) + "\n" + body + "\n");
  Require(chmod(path.c_str(), 0755) == 0, "chmod " + path);
}

Lines CallsOf(const std::string& path) {
  // A program that has not been called has no record yet, which counts as empty text and does not
  // throw.
  return ToLines(vosk::ReadFile(CallRecordOf(path)).value_or(""));
}

bool Logged(const std::string& text) {
  // Messages arrive in order, so once this one is in the file all earlier ones are.
  static std::atomic<int> count = 0;
  // The process id and the counter make each marker new, in forked processes too, so an earlier
  // marker cannot end the wait.
  const std::string marker = vosk::Format("(log flushed %d.%d)", getpid(), ++count);
  syslog(LOG_DEBUG, "%s", marker.c_str());
  Require(Eventually([&] { return vosk::Contains(ReadText(kLog), marker); }), "flush the log");
  return vosk::Contains(ReadText(kLog), text);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is read, so it runs at least once even with a limit of
  // zero. It is not interrupted, so a slow one can overrun the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FillDisk(const std::string& directory) {
  // The directory is put between single quotes, so its name must not contain one. The content is
  // copied before the filler takes the remaining space, and the bind mount comes last, so the
  // directory changes to a copy that is complete and already full. cat is bound to fail, hence the
  // "|| true" under -e.
  Shell("dir='" + directory + R"sh('
    disk=$(mktemp -d -p /run)
    mount -t tmpfs -o size=4m tmpfs "$disk"
    cp -a "$dir/." "$disk"
    cat /dev/zero >"$disk/.filler" 2>/dev/null || true
    mount --bind "$disk" "$dir")sh");
}

bool InProcesses(int count, const std::function<void(int)>& work) {
  int gate[2];
  Require(pipe(gate) == 0, "pipe");
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(fork());
    if (children.back() != 0) continue;
    // A child that kept its copy of the write end would hold the pipe open and wait for itself for
    // ever.
    close(gate[1]);
    try {
      // Returns at end of file, which comes when the last write end is closed. The parent closes
      // its own after the last fork, so no child starts working before all exist.
      Require(vosk::ReadAll(gate[0]).has_value(), "wait at the gate");
      work(i);
      // _exit skips the exit handlers and the stdio buffers inherited from the test program, and
      // keeps the child from running on into the parent's code.
      _exit(0);
    } catch (const std::exception& error) {
      fprintf(stderr, "process %d threw: %s\n", i, error.what());
      _exit(1);
    }
  }
  close(gate[0]);
  close(gate[1]);

  bool all_well = true;
  for (const pid_t child : children) {
    int status = -1;
    // A failed fork left -1 in the list and counts as a failure. &= always evaluates its right
    // side, so the remaining children are collected even after one has failed.
    all_well &= child > 0 && waitpid(child, &status, 0) == child && status == 0;
  }
  return all_well;
}

Lines Query(const std::string& sql) {
  // The time-out lets the statement wait up to 15 seconds for another process's database lock.
  const auto output =
      ReadProgram(kShellLimit, "/usr/bin/sqlite3", "-cmd", ".timeout 15000", kDatabaseFile, sql);
  Require(output && output->status == 0, sql);
  return ToLines(output->text);
}

void Grant(const std::string& user, TUNVEX_VPN_TYPE service) {
  SetPrivilege(user, service, {VKLIB_APP_PRIV_ANY_ADDRESS});
}

void Revoke(const std::string& user, TUNVEX_VPN_TYPE service) { SetPrivilege(user, service, {}); }

CntDbHelper::Conf AddConnection(const std::string& user, TUNVEX_VPN_TYPE service,
                                const std::string& signature, const std::string& from) {
  CntDbHelper::Conf conf = {.username = user,
                            .protocol = EnumMap<TUNVEX_VPN_TYPE>::ToName(service),
                            .signature = signature,
                            .ip_from = from};
  CntDbHelper::AddCnt(conf);
  return conf;
}

namespace {

// Binds 127.0.0.1:53 and points the name service at it, with the resolver's time-out.
vosk::UniqueFd ListenAsNameServer(const char* what, int timeout_seconds) {
  vosk::UniqueFd server(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address{AF_INET, htons(53), {htonl(INADDR_LOOPBACK)}, {}};
  Require(server &&
              bind(server.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          std::string("bind the ") + what);
  // The socket is bound before the configuration names it, so no lookup is sent to a closed port
  // and refused at once.
  WriteText("/etc/nsswitch.conf", "hosts: files dns\n");
  WriteText("/etc/resolv.conf",
            vosk::Format("nameserver 127.0.0.1\noptions timeout:%d attempts:1\n", timeout_seconds));
  return server;
}

constexpr size_t kDnsHeader = 12;
constexpr uint16_t kTypeA = 1;

}  // namespace

// Nobody reads from the socket, so a query blocks for the resolver's 30 seconds, and a single
// attempt is allowed.
SilentNameServer::SilentNameServer() : socket_(ListenAsNameServer("silent name server", 30)) {}

// thread_ is the last member of the class, so the socket, the flag and the counter exist before
// Serve uses them.
ChangingNameServer::ChangingNameServer()
    : socket_(ListenAsNameServer("changing name server", 5)), thread_([this] { Serve(); }) {}

// Serve looks at stop_ at least every 100 ms when idle, so the join is short. The socket closes
// after it, when the members are destroyed.
ChangingNameServer::~ChangingNameServer() {
  stop_ = true;
  thread_.join();
}

// The question is copied into the answer, and for an IPv4 question one address follows it.
void ChangingNameServer::Serve() {
  constexpr int kPollMilliseconds = 100;
  uint8_t packet[512];
  while (!stop_) {
    pollfd ready{socket_.Get(), POLLIN, 0};
    if (poll(&ready, 1, kPollMilliseconds) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t size = recvfrom(socket_.Get(), packet, sizeof packet, 0,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
    // A name is a row of labels, each a length byte and its characters, ended by a zero byte. For
    // a.example the walk goes from 12 to 14 and 22, and the 5 bytes added make 27, with the type
    // at 23 and 24. A truncated packet ends up beyond size and is skipped.
    size_t end = kDnsHeader;
    while (size > 0 && end < static_cast<size_t>(size) && packet[end] != 0) end += packet[end] + 1;
    end += 5;  // the root label, the type and the class
    if (size <= 0 || end > static_cast<size_t>(size)) continue;
    const bool ipv4 = (packet[end - 4] << 8 | packet[end - 3]) == kTypeA;
    std::vector<uint8_t> answer(packet, packet + end);
    answer[2] = 0x81;  // an answer, recursion asked
    answer[3] = 0x80;  // and available
    answer[4] = 0, answer[5] = 1;
    answer[6] = 0, answer[7] = ipv4 ? 1 : 0;
    // Clears the authority and additional counts. A query may carry an additional EDNS record,
    // which was cut off at `end`, so its count must go too.
    std::fill(answer.begin() + 8, answer.begin() + kDnsHeader, 0);
    if (ipv4) {
      const int given = ++questions_;
      // The name by a pointer to the question's, class IN, no time to live, then the address.
      const uint8_t record[] = {0xc0,
                                0x0c,
                                0,
                                1,
                                0,
                                1,
                                0,
                                0,
                                0,
                                0,
                                0,
                                4,
                                10,
                                200,
                                static_cast<uint8_t>(given >> 8),
                                static_cast<uint8_t>(given)};
      answer.insert(answer.end(), std::begin(record), std::end(record));
    }
    sendto(socket_.Get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
           from_size);
  }
}

// In the child pid_ is 0, which setpgid takes as the caller, so either side makes the child the
// leader of its own group. The destructor kills that group through the negative number.
Process::Process(const std::string& command) : pid_(fork()) {
  Require(pid_ >= 0, "fork");
  // Both sides, so that the group exists whichever runs first.
  setpgid(pid_, pid_);
  if (pid_ != 0) return;
  // Keeps the test's other descriptors, such as sockets and pipe ends, from staying open in the
  // command.
  closefrom(STDERR_FILENO + 1);
  execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
  _exit(127);
}

Process::~Process() {
  if (!Running()) return;
  kill(-pid_, SIGKILL);
  Wait();
}

// Also collects the status of a process that has ended, so a later Wait returns at once.
bool Process::Running() { return !Reap(WNOHANG); }

int Process::Wait() {
  Reap(0);
  return status_;
}

// The signal goes to the process alone, not to its group. One that has already ended keeps its own
// status.
int Process::Stop(int signal) {
  if (Running()) kill(pid_, signal);
  return Wait();
}

// status_ is -1 until the process has been collected, and waitpid is not called after that, when
// the number may belong to another process. A death by SIGKILL, signal 9, gives 137.
bool Process::Reap(int options) {
  int status = 0;
  if (status_ < 0 && TEMP_FAILURE_RETRY(waitpid(pid_, &status, options)) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_ >= 0;
}

// Beginning with env lets the result follow the "exec" that Daemon puts in front, which would take
// a bare assignment for the program's name. Existing sanitizer options are kept, with the new one
// after them.
std::string WithPreloaded(std::string_view library, std::string_view program) {
  // The address sanitizer's runtime refuses to start behind another preloaded library; these
  // define nothing that it intercepts, so the order does not matter to it.
  return "env LD_PRELOAD=\"$TUNVEX_BUILD/lib/" + std::string(library) +
         "\" ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " +
         std::string(program);
}

Daemon::Daemon(const char* socket, const std::string& program) : Process("exec " + program) {
  const auto accepts = [&] {
    try {
      return static_cast<bool>(ConnectTo(socket));
    } catch (const TunvexException&) {
      return false;
    }
  };
  // If this throws, the Process base is already complete, so its destructor still kills the
  // program.
  Require(Eventually(accepts), "start " + program);
}

}  // namespace VOSK::Tunvex::test
