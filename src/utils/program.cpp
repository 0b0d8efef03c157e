#include "utils/program.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {

std::optional<ProgramOutput> detail::Drain(FILE* stream,
                                           std::optional<std::chrono::milliseconds> limit) {
  if (stream == nullptr) return std::nullopt;
  vosk::Owner<FILE, VKLIBCPclose> pipe(stream);
  const int fd = fileno(stream);
  if (!limit) {
    std::optional<std::string> text = vosk::ReadAll(fd);
    if (!text) return std::nullopt;
    return ProgramOutput{VKLIBCPclose(pipe.release()), std::move(*text)};
  }
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline = steady_clock::now() + *limit;
  std::string text;
  char block[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, block, sizeof block));
    if (count < 0) return std::nullopt;
    if (count == 0) return ProgramOutput{VKLIBCPclose(pipe.release()), std::move(text)};
    text.append(block, count);
  }
  VKLIBCPkill(stream);
  return std::nullopt;
}

bool IsRunning(const char* pid_file, std::string_view name) {
  constexpr size_t kNameBytes = 15;
  const int pid = VKLIBCReadPidFile(pid_file);
  if (pid < 1) return false;
  // "PID (NAME) STATE ...". A process that has ended and is not yet reaped is Z or X.
  const std::string status = vosk::ReadFile(vosk::Format("/proc/%d/stat", pid)).value_or("");
  const std::string begins =
      vosk::Format("%d (%s) ", pid, std::string(name.substr(0, kNameBytes)).c_str());
  return status.starts_with(begins) && status.find_first_of("ZX", begins.size()) != begins.size();
}

void RunScript(const ScriptCall& call, const char* failure, SourceLine where) {
  if (VKLIBCExec(call.script, call.verb, call.argument, nullptr, nullptr) == 0) return;
  WriteLog(where, LOG_ERR, "%s", failure);
  throw InternalErrorException();
}

}  // namespace VOSK::Tunvex
