#pragma once

#include <syslog.h>

#include <string>

namespace VOSK::Tunvex {

// A place in the source. As a default argument, SourceLine::Here() is the place of the call: a
// shared helper takes one so that its log lines name the operation that used it.
struct SourceLine {
  static SourceLine Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }

  const char* file;
  int line;
};

// Writes one line to syslog, beginning with "path:line ". Keeps errno, so "%m" works.
[[gnu::format(printf, 3, 4)]] void WriteLog(SourceLine where, int level, const char* format, ...);

// The last line that this thread logged at the error level or above, as written, or an empty text.
// It tells a caller outside the library why an exception without a message was thrown.
std::string LastErrorLine();

}  // namespace VOSK::Tunvex

#define TUNVEX_LOG(level, ...) ::VOSK::Tunvex::WriteLog({__FILE__, __LINE__}, level, __VA_ARGS__)

#define TUNVEX_ERROR(...) TUNVEX_LOG(LOG_ERR, __VA_ARGS__)

// Logs the details, then throws.
#define TUNVEX_THROW(exception, ...) (TUNVEX_ERROR(__VA_ARGS__), throw(exception))

// The same for a failure whose log line is also its exception's message.
#define TUNVEX_FAIL(Exception, message) TUNVEX_THROW(Exception(message), "%s", message)
