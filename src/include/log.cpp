#include "include/log.h"

#include <cerrno>

#include "platform/base/text.h"

namespace VOSK::Tunvex {
namespace {

// Log lines must read the same wherever the tree was built.
std::string_view SourcePath(std::string_view file) {
  const auto after = [&](std::string_view folder) {
    const size_t at = file.rfind(folder);
    return at == std::string_view::npos ? 0 : at + folder.size();
  };
  return file.substr(std::max(after("src/"), after("platform/")));
}

thread_local std::string last_error_line;

}  // namespace

void WriteLog(SourceLine where, int level, const char* format, ...) {
  const int reason = errno;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = vosk::FormatV(format, arguments);
  va_end(arguments);
  std::string line = vosk::Format("%s:%d %s", std::string(SourcePath(where.file)).c_str(),
                                  where.line, text.c_str());
  syslog(level, "%s", line.c_str());
  if (level <= LOG_ERR) last_error_line = std::move(line);
  errno = reason;
}

std::string LastErrorLine() { return last_error_line; }

}  // namespace VOSK::Tunvex
