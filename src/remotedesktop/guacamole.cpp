#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "include/exception.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex::guacamole {
namespace {

// In "connect", the protocol's version comes between the opcode and the host.
constexpr size_t kHostElement = 2;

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

void BrowserStream::Pass(std::string_view bytes, std::string& out) {
  if (!only_host_) {
    out += bytes;
    while (parser_.Next(bytes)) continue;
    return;
  }
  while (!bytes.empty()) {
    const std::string_view before = bytes;
    const std::optional<Instruction> instruction = parser_.Next(bytes);
    if (parser_.Failed()) throw RemoteDesktopException("Malformed instruction from the browser.");
    held_ += before.substr(0, before.size() - bytes.size());
    if (!instruction) return;
    Screen(*instruction);
    out += std::exchange(held_, {});
  }
}

void BrowserStream::Screen(const Instruction& instruction) const {
  if (instruction.front() != "connect") return;
  if (instruction.size() <= kHostElement ||
      vosk::ToLower(instruction[kHostElement]) != vosk::ToLower(*only_host_)) {
    throw RemoteDesktopException("The browser connects to another host than the admitted one.");
  }
}

bool ElementSearch::FoundIn(std::string_view bytes) {
  window_ += bytes;
  const bool found = vosk::Contains(window_, wanted_);
  window_.erase(0, window_.size() - std::min(window_.size(), wanted_.size() - 1));
  return found;
}

}  // namespace VOSK::Tunvex::guacamole
