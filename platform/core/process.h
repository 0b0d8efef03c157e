#pragma once

#include <cstdio>

// Running programs. Arguments go to the program as they are, never through a shell. The child gets
// an empty signal mask, default signal handling, no input, and no descriptor of ours but standard
// output and error. A result is the program's exit status, 128 plus the number of the signal that
// ended it, or -1 when it could not be started.

// Option word that discards the program's standard output.
inline constexpr int VKLIB_EXEC_QUIET = 0xBB;

// The first null argument ends the list.
int VKLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
               const char* arg4);
[[gnu::sentinel]] int VKLIBCExecl(const char* program, int options, ...);
// `argv` begins with the program's name and ends with null.
int VKLIBCExecv(const char* program, const char* const* argv, int options);

// The program's standard output as a stream, or null. `mode` is "r", or "rq" to discard what the
// program writes to standard error.
[[gnu::sentinel]] FILE* VKLIBCPopen(const char* program, const char* mode, ...);
// Closes the stream and waits for its program.
int VKLIBCPclose(FILE* stream);
// Ends the program behind the stream at once, for a caller that will wait no longer for its output.
// VKLIBCPclose still reaps it. 0 when it was sent the signal.
int VKLIBCPkill(FILE* stream);

// Sends SIGTERM to each process that has these blank-separated words, whole and in a row, among its
// arguments. 0 when one or more got it; negative when there is none (VKLIB_ERR_NOT_FOUND), or when
// one could not be sent it (VKLIB_ERR_PERMISSION).
int VKLIBCKill(const char* arguments);

// The process id in the file, or -1.
int VKLIBCReadPidFile(const char* path);

// Has a system service apply its settings: "httpd-sys", "dhcpd" or "firewall". 0 on success.
int VKLIBServiceReload(const char* service);
