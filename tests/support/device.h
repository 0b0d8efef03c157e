#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "include/enum_utilities.h"
#include "platform/base/unique_fd.h"
#include "utils/cnt_db_helper.h"

// What tests do to the sandbox device that they run on. Each test has a fresh one, so nothing needs
// cleaning up. A step that cannot be done throws.
namespace VOSK::Tunvex::test {

using Lines = std::vector<std::string>;

// Adds eth0, br0, vbr3, dnsmasq and the hosts "wan" and "lan": see scripts/device/network.
void BootNetwork();

// The command's standard output, less the last line feed. Throws unless it ends with status 0.
// A test's own command may take long, but not for ever.
inline constexpr std::chrono::minutes kShellLimit(5);
std::string Shell(const std::string& command);
bool Succeeds(const std::string& command);

std::string ReadText(const std::string& path);
// Makes the directories too.
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);

// Puts a shell script in a program's place. It records its arguments, then runs `body`.
void ReplaceProgram(const std::string& path, const std::string& body = "");
// The argument lists of the calls so far, each joined with blanks.
Lines CallsOf(const std::string& path);

// Whether a line with this text has reached syslog.
bool Logged(const std::string& text);

// Polls in real time. The limit is generous because it only counts when the test fails.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(30));

// Moves a directory, with its content, onto a file system that has no space left.
void FillDisk(const std::string& directory);

// Runs `work` with 0 to count - 1 in as many processes, released together. True if none threw.
bool InProcesses(int count, const std::function<void(int)>& work);

// The rows of a statement on the package database, with "|" between the columns.
Lines Query(const std::string& sql);

void Grant(const std::string& user, TUNVEX_VPN_TYPE service);
void Revoke(const std::string& user, TUNVEX_VPN_TYPE service);

// Records an online connection.
CntDbHelper::Conf AddConnection(const std::string& user, TUNVEX_VPN_TYPE service,
                                const std::string& signature,
                                const std::string& from = "192.0.2.7");

// A shell command in the background, killed with all its children at the end of the scope. Begin it
// with "exec" to make Pid() the program's own.
class Process {
 public:
  explicit Process(const std::string& command);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit status, or 128 plus the signal.
  int Wait();
  int Stop(int signal);

 private:
  bool Reap(int options);

  pid_t pid_;
  int status_ = -1;
};

// Makes the name service ask a name server on 127.0.0.1 that takes every query and never answers,
// for as long as this lives. The hosts file is still read first.
class SilentNameServer {
 public:
  SilentNameServer();

 private:
  vosk::UniqueFd socket_;
};

// Makes the name service ask a name server on 127.0.0.1 that answers each question for a name's
// IPv4 addresses with an address that it has not given before, and every other question with
// none, for as long as this lives. The hosts file is still read first.
class ChangingNameServer {
 public:
  ChangingNameServer();
  ChangingNameServer(const ChangingNameServer&) = delete;
  ChangingNameServer& operator=(const ChangingNameServer&) = delete;
  ~ChangingNameServer();

  // The questions for IPv4 addresses so far.
  int Questions() const { return questions_; }

 private:
  void Serve();

  vosk::UniqueFd socket_;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

// `program`, as a command for Daemon, with the test library `library` (say "hold-answer.so")
// preloaded into it.
std::string WithPreloaded(std::string_view library, std::string_view program);

// An installed daemon, from the moment it accepts clients on `socket`.
class Daemon : public Process {
 public:
  explicit Daemon(const char* socket, const std::string& program = "tunvexd");
};

}  // namespace VOSK::Tunvex::test
