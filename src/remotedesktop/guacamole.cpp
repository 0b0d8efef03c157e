#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <span>
#include <utility>

#include <glib.h>

#include "include/exception.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex::guacamole {
namespace {

constexpr std::string_view kVersionPrefix = "VERSION_";

// What a browser may set as it likes in the "connect" of an SSH session: what it shows, and how it
// logs in to the admitted host. Anything else names, creates or writes a file on this device, or
// reaches another host or port, or is not known yet; the browser must leave it empty.
constexpr std::string_view kFreeForTheBrowser[] = {
    "host-key",
    "timeout",
    "username",
    "font-name",
    "font-size",
    "enable-sftp",
    "sftp-root-directory",
    "sftp-disable-download",
    "sftp-disable-upload",
    "private-key",
    "passphrase",
    "public-key",
    "color-scheme",
    "command",
    "read-only",
    "server-alive-interval",
    "backspace",
    "terminal-type",
    "scrollback",
    "locale",
    "timezone",
    "disable-copy",
    "disable-paste",
};

bool IsFreeForTheBrowser(std::string_view name) {
  return std::find(std::begin(kFreeForTheBrowser), std::end(kFreeForTheBrowser), name) !=
         std::end(kFreeForTheBrowser);
}

// Numbers that size what guacd allocates for a terminal: every row of the scrollback up front, some
// 4 kB each (5000 rows take 20 MB beside guacd's 37 MB), and the glyphs and the display by the
// font. Within these bounds lies what a terminal needs, guacd's defaults (1000 rows, 12 points)
// among them; an empty value leaves guacd's default.
struct Bounds {
  std::string_view name;
  int least;
  int most;
};

constexpr Bounds kBoundedForTheBrowser[] = {{"scrollback", 100, 5000}, {"font-size", 6, 72}};

// A decimal number within the bounds, where the name has any.
bool IsWithinBounds(std::string_view name, const std::string& value) {
  const auto* const bounds =
      std::find_if(std::begin(kBoundedForTheBrowser), std::end(kBoundedForTheBrowser),
                   [&](const Bounds& entry) { return entry.name == name; });
  if (bounds == std::end(kBoundedForTheBrowser)) return true;
  const std::optional<int> number = vosk::ParseNumber<int>(value);
  return number && *number >= bounds->least && *number <= bounds->most;
}

[[noreturn]] void Refuse(const char* what, const std::string& name) {
  throw RemoteDesktopException(
      vosk::Format("The browser's connect sets %s %s.", name.c_str(), what));
}

bool BeginsCharacter(char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

bool IsCarried(std::string_view text) {
  return text.empty() || g_utf8_validate_len(text.data(), text.size(), nullptr) != FALSE;
}

std::string EncodeElement(std::string_view text) {
  if (!IsCarried(text)) throw RemoteDesktopException("Value is not valid UTF-8.");
  const auto characters = std::count_if(text.begin(), text.end(), BeginsCharacter);
  return std::to_string(characters).append(".").append(text);
}

std::string Encode(const Instruction& instruction) {
  std::vector<std::string> elements;
  for (const std::string& text : instruction) elements.push_back(EncodeElement(text));
  return vosk::Join(elements, ",") + ";";
}

std::optional<Instruction> Parser::Next(std::string_view& input) {
  while (!input.empty() && !Failed()) {
    const char byte = input.front();
    input.remove_prefix(1);
    state_ = state_ == State::kValue ? ReadValue(byte) : ReadLength(byte);
    if (++size_ > kMaxInstructionBytes) state_ = State::kFailed;
    if (state_ == State::kComplete) return std::exchange(*this, Parser()).elements_;
  }
  return std::nullopt;
}

Parser::State Parser::ReadLength(char byte) {
  if (byte == '.' && state_ == State::kLength) {
    elements_.emplace_back();
    return State::kValue;
  }
  if (byte < '0' || byte > '9') return State::kFailed;
  characters_ = characters_ * 10 + (byte - '0');
  return characters_ > kMaxInstructionBytes ? State::kFailed : State::kLength;
}

Parser::State Parser::ReadValue(char byte) {
  if (BeginsCharacter(byte) && characters_ == 0) {
    if (!IsCarried(elements_.back())) return State::kFailed;
    if (byte == ',') return State::kFirstDigit;
    return byte == ';' ? State::kComplete : State::kFailed;
  }
  if (BeginsCharacter(byte)) --characters_;
  elements_.back() += byte;
  return State::kValue;
}

std::optional<Instruction> Parse(std::string_view text) {
  std::optional<Instruction> instruction = Parser().Next(text);
  return text.empty() ? instruction : std::nullopt;
}

std::string PasswordFor(std::string_view username, std::string_view password,
                        const SavedLogin& saved) {
  if (password != kSavedPassword) return std::string(password);
  return username == saved.username ? saved.password : "";
}

std::vector<std::string> ParameterNames(const Instruction& args) {
  auto first = args.begin() + std::min<size_t>(args.size(), 1);
  if (first != args.end() && first->starts_with(kVersionPrefix)) ++first;
  return {first, args.end()};
}

void BrowserStream::Pass(std::string_view bytes, std::string& out) {
  if (!rules_) {
    out += bytes;
    while (parser_.Next(bytes)) continue;
    return;
  }
  while (!bytes.empty()) {
    const std::string_view before = bytes;
    std::optional<Instruction> instruction = parser_.Next(bytes);
    if (parser_.Failed()) throw RemoteDesktopException("Malformed instruction from the browser.");
    held_ += before.substr(0, before.size() - bytes.size());
    if (!instruction) return;
    if (Screen(*instruction)) {
      held_.clear();
      out += Encode(*instruction);
    }
    out += std::exchange(held_, {});
  }
}

// Each value stands where guacd listed its name, behind the version.
bool BrowserStream::Screen(Instruction& instruction) const {
  if (instruction.front() != "connect") return false;
  if (!names_) throw RemoteDesktopException("The browser connects before guacd has asked.");
  // guacd takes the first value for the version, whatever it is.
  if (instruction.size() < 2 || !instruction[1].starts_with(kVersionPrefix)) {
    throw RemoteDesktopException("The browser's connect lacks the version before its values.");
  }
  const std::span<std::string> values(instruction.begin() + 2, instruction.end());
  if (values.size() != names_->size()) {
    throw RemoteDesktopException("The browser's connect has another count of values than guacd's.");
  }

  const auto username = std::find(names_->begin(), names_->end(), "username");
  const std::string login = username == names_->end() ? "" : values[username - names_->begin()];
  bool changed = false;
  for (size_t at = 0; at < values.size(); ++at) {
    changed |= ScreenValue((*names_)[at], values[at], login);
  }
  return changed;
}

bool BrowserStream::ScreenValue(const std::string& name, std::string& value,
                                std::string_view username) const {
  if (name == "hostname") {
    if (vosk::ToLower(value) != vosk::ToLower(rules_->host)) Refuse("to another host", name);
  } else if (name == "port") {
    if (value != (rules_->port == 0 ? "" : std::to_string(rules_->port))) {
      Refuse("to another port", name);
    }
  } else if (name == "password") {
    const std::string typed = std::exchange(value, PasswordFor(username, value, rules_->saved));
    return typed != value;
  } else if (!value.empty() && !IsFreeForTheBrowser(name)) {
    Refuse("which it may not choose", name);
  } else if (!value.empty() && !IsWithinBounds(name, value)) {
    Refuse("beyond what a terminal needs", name);
  }
  return false;
}

bool ElementSearch::FoundIn(std::string_view bytes) {
  window_ += bytes;
  const bool found = vosk::Contains(window_, wanted_);
  window_.erase(0, window_.size() - std::min(window_.size(), wanted_.size() - 1));
  return found;
}

}  // namespace VOSK::Tunvex::guacamole
