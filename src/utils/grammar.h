#pragma once

#include <string_view>

#include "include/log.h"

namespace VOSK::Tunvex {

// Where a setting stands in a daemon's file, and so what it may contain. No grammar carries a
// control character, or more than kMaxSettingLength bytes.
enum class Grammar {
  kLine,      // the rest of a line
  kQuoted,    // between double quotes: no double quote
  kWord,      // one bare word: no blank, quote, backslash or comment sign
  kIPv4,      // a dotted IPv4 address
  kHostName,  // labels and dots, or nothing: no sign that a web server would expand or match
};

// Far enough below 1024, the shortest line that any of the daemons reads in one piece, to leave
// room for a keyword, and for the growth of a secret when it is encrypted.
inline constexpr size_t kMaxSettingLength = 512;

[[nodiscard]] bool Fits(Grammar grammar, std::string_view value);

// A save calls this for every setting before it writes anything. A value that does not fit is
// logged by its `name` alone, since it may be a secret, and InternalErrorException is thrown.
void RequireFits(Grammar grammar, const char* name, std::string_view value,
                 SourceLine where = SourceLine::Here());

}  // namespace VOSK::Tunvex
