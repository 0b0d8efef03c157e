#include "platform/cgi/login.h"

#include <ctime>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"

namespace {

// Takes as long for a near miss as for a far one, so that timing does not spell out a session id.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

void VoskCgiInitEx(VOSK_CGI* cgi, int timeout, const char* session_file) {
  *cgi = {timeout, vosk::ReadFile(session_file).value_or("")};
}

int VoskCgiIsAuthorizedEx(const VOSK_CGI* cgi, const char* sid, const char* address, char* user,
                          int size) {
  if (sid == nullptr || address == nullptr || size < 1) return 0;
  for (const std::string_view line : vosk::SplitLines(cgi->sessions)) {
    const std::vector<std::string_view> fields = vosk::SplitWords(line);
    if (fields.size() < 4 || !SameSecret(fields[0], sid)) continue;

    const time_t last_activity = vosk::ParseNumber<time_t>(fields[2]).value_or(0);
    const std::string_view name = vosk::Trim(line.substr(fields[3].data() - line.data()));
    return vosk::Unmapped(fields[1]) == vosk::Unmapped(address) &&
           last_activity >= time(nullptr) - cgi->timeout && vosk::CopyToBuffer(name, user, size);
  }
  return 0;
}
