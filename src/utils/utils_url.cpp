#include "include/exception.h"
#include "include/log.h"
#include "platform/base/text.h"
#include "utils/utils.h"

// Scanned by hand, in one pass: a backtracking regular expression for this grammar takes
// exponential time on a long label and overflows the stack on a long path.
namespace VOSK::Tunvex {
namespace {

#define DIGITS "0123456789"
#define LETTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

constexpr char kDigits[] = DIGITS;
constexpr char kLetters[] = LETTERS;
constexpr char kLabelCharacters[] = LETTERS DIGITS "-";
constexpr char kPathCharacters[] = LETTERS DIGITS "%_.~+-/?#=&;";

std::string_view Leading(std::string_view text, const char* characters) {
  return text.substr(0, text.find_first_not_of(characters));
}

// The longest run of "label." that two or more letters follow, with those letters. 0 for none.
size_t DomainLength(std::string_view text) {
  size_t longest = 0;
  for (size_t at = 0;;) {
    const std::string_view label = Leading(text.substr(at), kLabelCharacters);
    at += label.size();
    if (label.empty() || label.front() == '-' || label.back() == '-') return longest;
    if (!text.substr(at++).starts_with('.')) return longest;
    const size_t letters = Leading(text.substr(at), kLetters).size();
    if (letters >= 2) longest = at + letters;
  }
}

// Four groups of one to three digits. 0 for none.
size_t DottedLength(std::string_view text) {
  for (size_t at = 0, group = 1;; ++group) {
    const size_t digits = Leading(text.substr(at, 3), kDigits).size();
    if (digits == 0) return 0;
    at += digits;
    if (group == 4) return at;
    if (!text.substr(at++).starts_with('.')) return 0;
  }
}

[[noreturn]] void Refuse() {
  TUNVEX_THROW(InternalErrorException(), "Syntax error in the regular expression");
}

}  // namespace

void Utils::ParseURL(const std::string& url, std::string& scheme, std::string& host, int& port,
                     std::string& path) {
  std::string_view rest = url;
  const std::string start = vosk::ToLower(rest.substr(0, 8));
  const bool secure = start == "https://";
  if (secure || start.starts_with("http://")) rest.remove_prefix(rest.find("//") + 2);

  const size_t domain_length = DomainLength(rest);
  const std::string_view name =
      rest.substr(0, domain_length > 0 ? domain_length : DottedLength(rest));
  if (name.empty()) Refuse();
  rest.remove_prefix(name.size());

  std::optional<int> number = secure ? 443 : 80;
  const std::string_view digits = rest.starts_with(':') ? Leading(rest.substr(1), kDigits) : "";
  if (!digits.empty()) {
    number = vosk::ParseNumber<int>(digits);
    rest.remove_prefix(1 + digits.size());
  }
  if (!number) Refuse();

  scheme = secure ? "https" : "http";
  host = vosk::ToLower(name);
  port = *number;
  path = rest.starts_with('/') ? Leading(rest, kPathCharacters) : "/";
}

}  // namespace VOSK::Tunvex
