#include "utils/program.h"

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {

std::optional<ProgramOutput> detail::Drain(FILE* stream) {
  if (stream == nullptr) return std::nullopt;
  vosk::Owner<FILE, VKLIBCPclose> pipe(stream);
  std::optional<std::string> text = vosk::ReadAll(fileno(stream));
  if (!text) return std::nullopt;
  return ProgramOutput{VKLIBCPclose(pipe.release()), std::move(*text)};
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
