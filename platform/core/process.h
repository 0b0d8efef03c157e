#pragma once

#include <chrono>
#include <span>
#include <string>

// Running programs: the one way that the library, the daemon and the tools start one. Arguments go
// to the program as they are, never through a shell. The child gets an empty signal mask, default
// signal handling, no input, no descriptor of ours but standard output and error, and a process
// group of its own.

namespace vosk {

// What becomes of the program's standard output and error.
enum class ProgramStreams {
  kInherited,    // both are ours
  kDiscarded,    // output is thrown away, errors are ours
  kRead,         // output is read, errors are ours
  kReadQuietly,  // output is read, errors are thrown away
};

struct ProgramRun {
  // The program's exit status, 128 plus the number of the signal that ended it, or -1 when it
  // could not be started or was cut off.
  int status = -1;
  bool cut_off = false;
  // What it wrote to standard output, when that was read.
  std::string output;
};

// How long each kind of program that the platform runs may take: they list or load the kernel's
// state, which takes milliseconds, and each is called while a request waits for its answer.
inline constexpr std::chrono::seconds kTrafficControlLimit(5);  // tc and nft
inline constexpr std::chrono::seconds kListingLimit(5);         // a program that only lists

// Runs the program to its end, for `limit` at most: then it is logged with its name and bound and
// killed with its whole process group, so that a script's children go too. `argv` begins with the
// program's path. The limit is by the system's clock, whatever clock the caller is driven by.
// Blocks for as long as the program runs.
[[nodiscard]] ProgramRun RunWithin(std::chrono::milliseconds limit,
                                   std::span<const char* const> argv, ProgramStreams streams);

// While one lives, the programs that this thread starts serve one request: once one of them is cut
// off, the others are not started, so that the request fails within that one's limit rather than
// wait out each of theirs. They may nest; the outermost ends the request.
class ProgramRequest {
 public:
  ProgramRequest();
  ProgramRequest(const ProgramRequest&) = delete;
  ProgramRequest& operator=(const ProgramRequest&) = delete;
  ~ProgramRequest();
};

}  // namespace vosk

// Sends SIGTERM to each process that has these blank-separated words, whole and in a row, among its
// arguments. 0 when one or more got it; negative when there is none (VKLIB_ERR_NOT_FOUND), or when
// one could not be sent it (VKLIB_ERR_PERMISSION).
int VKLIBCKill(const char* arguments);

// The process id in the file, or -1.
int VKLIBCReadPidFile(const char* path);

// Has a system service apply its settings: "httpd-sys", "dhcpd" or "firewall". 0 on success.
int VKLIBServiceReload(const char* service);
