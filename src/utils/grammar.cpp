#include "utils/grammar.h"

#include <algorithm>
#include <cctype>

#include "include/exception.h"
#include "platform/base/ipv4.h"

namespace VOSK::Tunvex {
namespace {

// Bytes beyond ASCII are the letters of international names.
bool IsHostNameByte(unsigned char c) {
  return c >= 0x80 || std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
}

}  // namespace

bool Fits(Grammar grammar, std::string_view value) {
  const auto is_control = [](unsigned char c) { return c < ' ' || c == 0x7f; };
  if (value.size() > kMaxSettingLength || std::any_of(value.begin(), value.end(), is_control)) {
    return false;
  }
  switch (grammar) {
    case Grammar::kLine:
      return true;
    case Grammar::kQuoted:
      return value.find('"') == std::string_view::npos;
    case Grammar::kWord:
      return value.find_first_of(" \"'\\#;") == std::string_view::npos;
    case Grammar::kIPv4:
      return vosk::ParseIPv4(std::string(value)).has_value();
    case Grammar::kHostName:
      return std::all_of(value.begin(), value.end(), IsHostNameByte);
  }
  return false;
}

void RequireFits(Grammar grammar, const char* name, std::string_view value, SourceLine where) {
  if (Fits(grammar, value)) return;
  WriteLog(where, LOG_ERR, "The value of [%s] cannot be written to a configuration file", name);
  throw InternalErrorException();
}

}  // namespace VOSK::Tunvex
