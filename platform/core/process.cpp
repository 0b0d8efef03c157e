#include "platform/core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/core/error.h"

namespace {

constexpr char kServiceDirectory[] = "/usr/vosk/share/services/";
constexpr int kInheritOutput = STDOUT_FILENO;
constexpr int kDiscardOutput = -1;

// The programs behind the streams that VKLIBCPopen handed out.
struct OpenStreams {
  std::mutex mutex;
  std::map<FILE*, pid_t> programs;
};

// Never destroyed: other threads may still be running programs while the process exits.
OpenStreams& Streams() {
  static auto* const streams = new OpenStreams;
  return *streams;
}

// posix_spawn's two argument objects, set up for a child that starts clean.
struct SpawnSetup {
  SpawnSetup(int output, bool discard_errors) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_init(&actions);
    if (output == kDiscardOutput) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (output != kInheritOutput) {
      posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    if (discard_errors) {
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

pid_t Spawn(const char* program, const char* const* argv, int output, bool discard_errors = false) {
  if (program == nullptr) return -1;
  const SpawnSetup setup(output, discard_errors);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program, &setup.actions, &setup.attributes,
                                const_cast<char* const*>(argv), environ);
  if (error == 0) return pid;
  errno = error;
  return -1;
}

int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<const char*> ArgumentVector(const char* program, va_list arguments) {
  std::vector<const char*> argv = {program};
  while (argv.back() != nullptr) argv.push_back(va_arg(arguments, const char*));
  return argv;
}

}  // namespace

int VKLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
               const char* arg4) {
  return VKLIBCExecl(program, 0, arg1, arg2, arg3, arg4, nullptr);
}

int VKLIBCExecl(const char* program, int options, ...) {
  va_list arguments;
  va_start(arguments, options);
  const std::vector<const char*> argv = ArgumentVector(program, arguments);
  va_end(arguments);
  return VKLIBCExecv(program, argv.data(), options);
}

int VKLIBCExecv(const char* program, const char* const* argv, int options) {
  return Wait(Spawn(program, argv, options == VKLIB_EXEC_QUIET ? kDiscardOutput : kInheritOutput));
}

FILE* VKLIBCPopen(const char* program, const char* mode, ...) {
  va_list arguments;
  va_start(arguments, mode);
  const std::vector<const char*> argv = ArgumentVector(program, arguments);
  va_end(arguments);

  const bool quiet = mode == std::string_view("rq");
  int ends[2];
  if ((!quiet && mode != std::string_view("r")) || pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const vosk::UniqueFd write_end(ends[1]);
  FILE* stream = fdopen(ends[0], "r");
  if (stream == nullptr) {
    close(ends[0]);
    return nullptr;
  }
  const pid_t pid = Spawn(program, argv.data(), write_end.Get(), quiet);
  if (pid < 0) {
    fclose(stream);
    return nullptr;
  }
  const std::lock_guard lock(Streams().mutex);
  Streams().programs[stream] = pid;
  return stream;
}

int VKLIBCPclose(FILE* stream) {
  std::unique_lock lock(Streams().mutex);
  const auto program = Streams().programs.extract(stream);
  lock.unlock();
  if (!program) return -1;
  fclose(stream);
  return Wait(program.mapped());
}

int VKLIBCPkill(FILE* stream) {
  const std::lock_guard lock(Streams().mutex);
  const auto program = Streams().programs.find(stream);
  return program != Streams().programs.end() ? kill(program->second, SIGKILL) : -1;
}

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
  return VKLIBCExecl(script.c_str(), VKLIB_EXEC_QUIET, "reload", nullptr);
}
