#include "remotedesktop/guacamole.h"

#include <algorithm>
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

// Each value stands where guacd listed its name, behind the version, if the browser gives one.
bool BrowserStream::Screen(Instruction& instruction) const {
  if (instruction.front() != "connect") return false;
  if (!names_) throw RemoteDesktopException("The browser connects before guacd has asked.");
  const size_t first = instruction.size() > 1 && instruction[1].starts_with(kVersionPrefix) ? 2 : 1;
  if (instruction.size() - first != names_->size()) {
    throw RemoteDesktopException("The browser's connect has another count of values than guacd's.");
  }

  bool changed = false;
  for (size_t at = 0; at < names_->size(); ++at) {
    const std::string& name = (*names_)[at];
    std::string& value = instruction[first + at];
    if (name == "hostname") {
      if (vosk::ToLower(value) != vosk::ToLower(rules_->host)) Refuse("to another host", name);
    } else if (name == "port") {
      if (value != (rules_->port == 0 ? "" : std::to_string(rules_->port))) {
        Refuse("to another port", name);
      }
    } else if (name == "password") {
      if (value == kSavedPassword) {
        value = rules_->saved_password;
        changed = true;
      }
    } else if (!value.empty() && !IsFreeForTheBrowser(name)) {
      Refuse("which it may not choose", name);
    }
  }
  return changed;
}

bool ElementSearch::FoundIn(std::string_view bytes) {
  window_ += bytes;
  const bool found = vosk::Contains(window_, wanted_);
  window_.erase(0, window_.size() - std::min(window_.size(), wanted_.size() - 1));
  return found;
}

}  // namespace VOSK::Tunvex::guacamole
