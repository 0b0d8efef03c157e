#include "platform/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/core/error.h"

namespace vosk {
namespace {

// posix_spawn's two argument objects, set up for a child that starts clean, in a process group of
// its own.
struct SpawnSetup {
  SpawnSetup(ProgramStreams streams, int output) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    posix_spawn_file_actions_init(&actions);
    if (streams == ProgramStreams::kDiscarded) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (output >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    if (streams == ProgramStreams::kReadQuietly) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }

  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
};

// This thread's request, if it is in one.
struct RequestState {
  int depth = 0;
  // The program that was cut off, or empty.
  std::string cut_off;
};
thread_local RequestState request;

bool Reads(ProgramStreams streams) {
  return streams == ProgramStreams::kRead || streams == ProgramStreams::kReadQuietly;
}

pid_t Spawn(std::span<const char* const> arguments, ProgramStreams streams, int output) {
  if (arguments.empty() || arguments.front() == nullptr) return -1;
  std::vector<const char*> argv(arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  const SpawnSetup setup(streams, output);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv.front(), &setup.actions, &setup.attributes,
                                const_cast<char* const*>(argv.data()), environ);
  if (error == 0) return pid;
  errno = error;
  return -1;
}

int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Reads what is there to read, without waiting; false at the end of the output.
bool ReadAvailable(int fd, std::string& text) {
  char block[4096];
  for (;;) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, block, sizeof block));
    if (count > 0) {
      text.append(block, count);
      continue;
    }
    return count < 0 && errno == EAGAIN;
  }
}

// Until the program ends, or the deadline. Its output is read meanwhile, so that a pipe which
// fills up cannot stall it; once it has ended, what a child of its own still writes is not waited
// for. `ended` tells when it has ended.
bool AwaitEnd(int ended, int output, std::chrono::steady_clock::time_point deadline,
              std::string& text) {
  bool reading = output >= 0;
  for (;;) {
    pollfd events[] = {{ended, POLLIN, 0}, {reading ? output : -1, POLLIN, 0}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(events, std::size(events), static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (events[1].revents != 0) reading = ReadAvailable(output, text);
    if (events[0].revents != 0) {
      if (reading) ReadAvailable(output, text);
      return true;
    }
  }
}

}  // namespace

ProgramRun RunWithin(std::chrono::milliseconds limit, std::span<const char* const> argv,
                     ProgramStreams streams) {
  if (!request.cut_off.empty() && !argv.empty() && argv.front() != nullptr) {
    syslog(LOG_ERR, "%s not started: %s, which this request ran before, was cut off", argv.front(),
           request.cut_off.c_str());
    return {.cut_off = true};
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  UniqueFd read_end;
  UniqueFd write_end;
  if (Reads(streams)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    read_end.Reset(ends[0]);
    write_end.Reset(ends[1]);
    // Ours only: the program's end blocks, as a program expects of its output.
    if (fcntl(read_end.Get(), F_SETFL, O_NONBLOCK) != 0) return {};
  }
  const pid_t pid = Spawn(argv, streams, write_end.Get());
  write_end.Reset();
  if (pid < 0) return {};

  ProgramRun run;
  const UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool killed = true;
  if (!ended) {
    // Out of descriptors: a program that cannot be watched cannot be let run.
    syslog(LOG_ERR, "%s cannot be watched (%m): killed it and its process group", argv.front());
  } else if (!AwaitEnd(ended.Get(), read_end.Get(), deadline, run.output)) {
    run.cut_off = true;
    run.output.clear();
    if (request.depth > 0) request.cut_off = argv.front();
    syslog(LOG_ERR, "%s did not end within %lld ms: killed it and its process group", argv.front(),
           static_cast<long long>(limit.count()));
  } else {
    killed = false;
  }
  // The group bears the program's id until it is reaped, so no other can be hit.
  if (killed) kill(-pid, SIGKILL);
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) == pid && !killed) run.status = Status(status);
  return run;
}

ProgramRequest::ProgramRequest() { ++request.depth; }

ProgramRequest::~ProgramRequest() {
  if (--request.depth == 0) request.cut_off.clear();
}

}  // namespace vosk

namespace {

constexpr char kServiceDirectory[] = "/usr/vosk/share/services/";
// A reload only has a service read its settings again.
constexpr std::chrono::seconds kServiceReloadLimit(30);

}  // namespace

int VKLIBCKill(const char* arguments) {
  // In /proc, a NUL ends each argument.
  std::string wanted = " " + std::string(arguments) + " ";
  std::replace(wanted.begin(), wanted.end(), ' ', '\0');

  bool ended = false;
  bool refused = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::optional<pid_t> pid = vosk::ParseNumber<pid_t>(entry.path().filename().native());
    if (!pid || !vosk::Contains(vosk::ReadFile(entry.path() / "cmdline").value_or(""), wanted)) {
      continue;
    }
    // One that has ended since it was listed is as good as none.
    const bool sent = kill(*pid, SIGTERM) == 0;
    ended |= sent;
    refused |= !sent && errno != ESRCH;
  }
  if (refused) return VKLIB_FAILURE(VKLIB_ERR_PERMISSION);
  return ended ? 0 : VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
}

int VKLIBCReadPidFile(const char* path) {
  const std::string text = vosk::ReadFile(path).value_or("");
  return vosk::ParseNumber<int>(vosk::Trim(text)).value_or(-1);
}

int VKLIBServiceReload(const char* service) {
  const std::string script = kServiceDirectory + std::string(service);
  const char* const argv[] = {script.c_str(), "reload"};
  return vosk::RunWithin(kServiceReloadLimit, argv, vosk::ProgramStreams::kDiscarded).status;
}
