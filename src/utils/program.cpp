/*
 * Runs programs under a time limit and reports a failure as a status, an empty optional or an
 * exception, and tells from /proc whether a daemon still lives.
 */
#include "utils/program.h"

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {

std::optional<ProgramOutput> detail::Read(milliseconds limit, std::span<const char* const> argv,
                                          vosk::ProgramStreams streams) {
  vosk::ProgramRun run = vosk::RunWithin(limit, argv, streams);
  // Only a negative status drops the output; a program that exits with 1 still returns its text,
  // so callers check the status too.
  if (run.status < 0) return std::nullopt;
  return ProgramOutput{run.status, std::move(run.output)};
}

int RunProgram(milliseconds limit, std::span<const char* const> argv) {
  return vosk::RunWithin(limit, argv, vosk::ProgramStreams::kDiscarded).status;
}

bool IsRunning(const char* pid_file, std::string_view name) {
  // Linux cuts the name in stat to 15 bytes, so a longer one is cut alike before comparing.
  constexpr size_t kNameBytes = 15;
  const int pid = VKLIBCReadPidFile(pid_file);
  if (pid < 1) return false;
  // "PID (NAME) STATE ...". A process that has ended and is not yet reaped is Z or X.
  const std::string status = vosk::ReadFile(vosk::Format("/proc/%d/stat", pid)).value_or("");
  const std::string begins =
      vosk::Format("%d (%s) ", pid, std::string(name.substr(0, kNameBytes)).c_str());
  // For "812 (pppd) S 1" the prefix is 11 long and the state stands at index 11.
  return status.starts_with(begins) && status.find_first_of("ZX", begins.size()) != begins.size();
}

void RunScript(milliseconds limit, const ScriptCall& call, const char* failure, SourceLine where) {
  const char* const argv[] = {call.script, call.verb, call.argument};
  // Without an argument the span ends before the null entry.
  const size_t count = call.argument != nullptr ? 3 : 2;
  if (vosk::RunWithin(limit, std::span(argv, count), vosk::ProgramStreams::kInherited).status == 0)
    return;
  WriteLog(where, LOG_ERR, "%s", failure);
  throw InternalErrorException();
}

}  // namespace VOSK::Tunvex
