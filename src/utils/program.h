#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "include/log.h"
#include "platform/core/process.h"

// Running other programs, each for a time limit that its caller names. Arguments are C strings or
// std::strings, and never pass a shell. A program that outlives its limit is logged with its name
// and bound, killed with its process group, and counts as one that could not be started.
namespace VOSK::Tunvex {

using std::chrono::milliseconds;

// How long each kind of program may take: above what it takes when it works, and for those that
// tunvexd's requests run, a few seconds, so that one that stalls costs its request and the ones
// behind it no more, well within their clients' 120 s.
// iptables and iptables-restore, above their own wait for the firewall's lock.
inline constexpr std::chrono::seconds kFirewallLimit(5);
// The package's scripts that start or stop a service, or change what one serves. Each of their
// waits for a daemon gives up after 10 s; the longest, OpenVPN's stop, waits five times for the
// daemon to log its clients out and once more for it to end.
inline constexpr std::chrono::seconds kServiceScriptLimit(75);
// A restart stops the service, and then starts it.
inline constexpr std::chrono::seconds kServiceRestartLimit = 2 * kServiceScriptLimit;
// The package's tool, whose requests of tunvexd each end within a few programs' limits.
inline constexpr std::chrono::seconds kPackageToolLimit(30);
// A small tool that changes one entry of the kernel's tables: arp, brctl.
inline constexpr std::chrono::seconds kSystemToolLimit(5);
// A request of a daemon on this machine: the SSL-VPN daemon's over curl, OpenVPN's management
// interface's through the service's script.
inline constexpr std::chrono::seconds kLocalRequestLimit(10);
// Packing a few small files.
inline constexpr std::chrono::seconds kArchiveLimit(30);
using vosk::kListingLimit;
using vosk::kTrafficControlLimit;

struct ProgramOutput {
  int status = 0;
  std::string text;
};

namespace detail {

inline const char* Argument(const char* text) { return text; }
inline const char* Argument(const std::string& text) { return text.c_str(); }

std::optional<ProgramOutput> Read(milliseconds limit, std::span<const char* const> argv,
                                  vosk::ProgramStreams streams);

}  // namespace detail

// The program's exit status; negative when it could not be started or was cut off. Its output is
// discarded.
template <class... Arguments>
[[nodiscard]] int RunProgram(milliseconds limit, const char* program,
                             const Arguments&... arguments) {
  const std::array<const char*, 1 + sizeof...(arguments)> argv = {program,
                                                                  detail::Argument(arguments)...};
  return vosk::RunWithin(limit, argv, vosk::ProgramStreams::kDiscarded).status;
}

// The same for an argument vector that begins with the program's path.
[[nodiscard]] int RunProgram(milliseconds limit, std::span<const char* const> argv);

// All that the program prints; nothing when it could not be started or was cut off.
template <class... Arguments>
[[nodiscard]] std::optional<ProgramOutput> ReadProgram(milliseconds limit, const char* program,
                                                       const Arguments&... arguments) {
  const std::array<const char*, 1 + sizeof...(arguments)> argv = {program,
                                                                  detail::Argument(arguments)...};
  return detail::Read(limit, argv, vosk::ProgramStreams::kRead);
}

// The same for a program that complains, on standard error, of what is no fault.
template <class... Arguments>
[[nodiscard]] std::optional<ProgramOutput> ReadProgramQuietly(milliseconds limit,
                                                              const char* program,
                                                              const Arguments&... arguments) {
  const std::array<const char*, 1 + sizeof...(arguments)> argv = {program,
                                                                  detail::Argument(arguments)...};
  return detail::Read(limit, argv, vosk::ProgramStreams::kReadQuietly);
}

// Whether the process that the pid file names lives and bears the name. A pid file outlives a
// crash, and by then its number may belong to another process.
[[nodiscard]] bool IsRunning(const char* pid_file, std::string_view name);

struct ScriptCall {
  const char* script;
  const char* verb;
  const char* argument = nullptr;
};

// Runs one of the package's scripts, whose output is ours. Unless it ends with status 0 within
// `limit`, logs `failure` and throws InternalErrorException.
void RunScript(milliseconds limit, const ScriptCall& call, const char* failure,
               SourceLine where = SourceLine::Here());

}  // namespace VOSK::Tunvex
