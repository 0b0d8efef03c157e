#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "include/log.h"
#include "platform/core/process.h"

// Running other programs. Arguments are C strings or std::strings, and never pass a shell.
namespace VOSK::Tunvex {

struct ProgramOutput {
  int status = 0;
  std::string text;
};

namespace detail {

inline const char* Argument(const char* text) { return text; }
inline const char* Argument(const std::string& text) { return text.c_str(); }
// Until the program ends, or else for `limit` at most, when it is killed and gives nothing. A
// program runs in real time, whatever clock its caller is driven by.
std::optional<ProgramOutput> Drain(FILE* stream,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace detail

// The program's exit status; negative when it could not be started. Its output is discarded.
template <class... Arguments>
[[nodiscard]] int RunProgram(const char* program, const Arguments&... arguments) {
  return VKLIBCExecl(program, VKLIB_EXEC_QUIET, detail::Argument(arguments)..., nullptr);
}

// All that the program prints; nothing when it could not be started.
template <class... Arguments>
[[nodiscard]] std::optional<ProgramOutput> ReadProgram(const char* program,
                                                       const Arguments&... arguments) {
  return detail::Drain(VKLIBCPopen(program, "r", detail::Argument(arguments)..., nullptr));
}

// The same for a program that complains, on standard error, of what is no fault.
template <class... Arguments>
[[nodiscard]] std::optional<ProgramOutput> ReadProgramQuietly(const char* program,
                                                              const Arguments&... arguments) {
  return detail::Drain(VKLIBCPopen(program, "rq", detail::Argument(arguments)..., nullptr));
}

// Whether the process that the pid file names lives and bears the name. A pid file outlives a
// crash, and by then its number may belong to another process.
[[nodiscard]] bool IsRunning(const char* pid_file, std::string_view name);

// The same for a program that may stall: after `limit`, it is killed and gives nothing.
template <class... Arguments>
[[nodiscard]] std::optional<ProgramOutput> ReadProgramWithin(std::chrono::milliseconds limit,
                                                             const char* program,
                                                             const Arguments&... arguments) {
  return detail::Drain(VKLIBCPopen(program, "r", detail::Argument(arguments)..., nullptr), limit);
}

struct ScriptCall {
  const char* script;
  const char* verb;
  const char* argument = nullptr;
};

// Runs one of the package's scripts. Unless it ends with status 0, logs `failure` and throws
// InternalErrorException.
void RunScript(const ScriptCall& call, const char* failure, SourceLine where = SourceLine::Here());

}  // namespace VOSK::Tunvex
