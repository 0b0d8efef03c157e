/*
 * Reads, writes and screens the Guacamole instructions that a browser sends to guacd.
 * BrowserStream::Pass feeds bytes to Parser, hands each whole instruction to Screen, and forwards
 * it as it came, or encoded anew if a value was changed; a refusal is an exception. Screen goes by
 * the opcode's row in kBrowserInstructions: a connect is checked value by value against the names
 * that guacd listed, streams are tracked by index, and displays and uploads are charged to the
 * session's share. The display's numbers gather in display_ until the connect, and from then on
 * each change goes through Redisplay.
 */
#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <utility>

#include <glib.h>

#include "include/exception.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex::guacamole {
namespace {

constexpr std::string_view kVersionPrefix = "VERSION_";

// What a browser may set as it likes in the "connect" of an SSH session: what it shows, and how it
// logs in to the admitted host. Anything else names, creates or writes a file on this device, or
// reaches another host or port, or is not known yet; the browser must leave it empty.
bool IsFreeForTheBrowser(std::string_view name) {
  const GuacdParameter* const parameter = FindParameter(name);
  return parameter != nullptr && parameter->browsers;
}

const Bounds* BoundsOf(std::span<const Bounds> table, std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Bounds& entry) { return entry.name == name; });
  return found == table.end() ? nullptr : &*found;
}

// A decimal number within the bounds, where the name has any.
bool IsWithinBounds(std::span<const Bounds> table, std::string_view name, std::string_view value) {
  const Bounds* const bounds = BoundsOf(table, name);
  if (bounds == nullptr) return true;
  const std::optional<int> number = vosk::ParseNumber<int>(value);
  return number && *number >= bounds->least && *number <= bounds->most;
}

[[noreturn]] void Refuse(const char* what, const std::string& name) {
  throw RemoteDesktopException(
      vosk::Format("The browser's connect sets %s %s.", name.c_str(), what));
}

// As guacd reads a stream's index: the C library's atoi, which takes "01", " 1" and "+1" for 1.
int StreamIndex(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only what every decoder reads alike: whole groups of four, padded at the end alone.
std::optional<std::string> DecodeBase64(const std::string& text) {
  // "MTI=" has three digits and one pad and gives "12"; in "MT=I" the pad stands before the last
  // digit, so the first foreign character lies within the digits and the text is refused.
  const size_t digits = text.find_last_not_of('=') + 1;
  if (text.size() % 4 != 0 || text.size() - digits > 2 ||
      text.find_first_not_of(kBase64Digits) < digits) {
    return std::nullopt;
  }
  gsize size = 0;
  const vosk::Owner<guchar, g_free> decoded(g_base64_decode(text.c_str(), &size));
  return std::string(reinterpret_cast<const char*>(decoded.get()), size);
}

// The longest value of a bounded parameter that may be a number at all.
constexpr size_t kMaxNumberLength = 16;

constexpr std::nullopt_t kNoStream = std::nullopt;

// The third field is the place of the stream's index among the values, not counting the opcode: 1
// for put, which names it second. An opcode without a row here is forwarded as it came.
constexpr BrowserInstruction kBrowserInstructions[] = {
    {"select", Screening::kNone, kNoStream,
     "the gateway's own comes first, and guacd takes no other: later ones have no handler"},
    {"size", Screening::kSize, kNoStream,
     "sizes guacd's display and the remote one: kScreenBounds"},
    {"audio", Screening::kAudio, 0,
     "lists types, or opens an input stream: guacd has a fixed count of streams"},
    {"video", Screening::kNone, kNoStream, "lists types, within the instruction's length"},
    {"image", Screening::kNone, kNoStream, "lists types, within the instruction's length"},
    {"timezone", Screening::kNone, kNoStream, "a name, within the instruction's length"},
    {"name", Screening::kNone, kNoStream, "the user's name, within the instruction's length"},
    {"connect", Screening::kConnect, kNoStream,
     "the gateway's own comes first for RDP and VNC, after which guacd ignores one; a browser's "
     "own for SSH goes by the connect rules, and its terminal's numbers by their bounds"},
    {"sync", Screening::kNone, kNoStream, "a time stamp and a count of frames"},
    {"mouse", Screening::kNone, kNoStream, "a position and buttons, passed on"},
    {"touch", Screening::kNone, kNoStream, "a position, radii, angle and force, passed on"},
    {"key", Screening::kNone, kNoStream, "a key and whether it is down"},
    {"clipboard", Screening::kStreamOpen, 0,
     "opens a stream into the clipboard, whose buffer guacd allocates once, of a fixed size"},
    {"file", Screening::kUpload, 0,
     "opens a stream of an upload, which guacd writes out piece by piece and does not hold"},
    {"pipe", Screening::kStreamOpen, 0, "opens a named stream, held no more than a blob at a time"},
    {"ack", Screening::kNone, 0, "answers a stream of guacd's"},
    {"blob", Screening::kStreamData, 0,
     "one piece of a stream, within the instruction's length; an argv's value is checked"},
    {"end", Screening::kStreamEnd, 0, "closes a stream; an argv's value takes effect here"},
    {"get", Screening::kNone, kNoStream, "asks for a listing, which guacd streams"},
    {"put", Screening::kUpload, 1, "opens a stream of an upload, as file does"},
    {"argv", Screening::kArgv, 0,
     "changes a parameter while the session runs: each that the connect bounds, by those bounds"},
    {"disconnect", Screening::kNone, kNoStream, "ends the session"},
    {"nop", Screening::kNone, kNoStream, "nothing"},
};

const BrowserInstruction* Find(std::string_view opcode) {
  const auto found =
      std::find_if(std::begin(kBrowserInstructions), std::end(kBrowserInstructions),
                   [&](const BrowserInstruction& known) { return known.opcode == opcode; });
  return found == std::end(kBrowserInstructions) ? nullptr : &*found;
}

// guacd reads the values as numbers with the C library, which stops at the first letter: only
// plain decimal numbers pass, so that the bounds see what guacd takes.
void CheckSize(std::span<const std::string> values) {
  if (values.size() < 2 || values.size() > std::size(kScreenBounds)) {
    throw RemoteDesktopException("The browser's size has neither two values nor three.");
  }
  for (size_t at = 0; at < values.size(); ++at) {
    // Values are matched to kScreenBounds by position, so its order must be that of the
    // instruction.
    const std::string name(kScreenBounds[at].name);
    if (!IsWithinBounds(kScreenBounds, name, values[at])) {
      throw RemoteDesktopException(
          vosk::Format("The browser's size sets %s beyond what a screen needs.", name.c_str()));
    }
  }
  // Both values have parsed as numbers in the loop above. The product is formed in 64 bits, since
  // two sides that each pass may still be too much together.
  if (int64_t{*vosk::ParseNumber<int>(values[0])} * *vosk::ParseNumber<int>(values[1]) >
      kMaxScreenPixels) {
    throw RemoteDesktopException("The browser's size sets pixels beyond what a screen needs.");
  }
}

[[noreturn]] void RefuseArgv(const std::string& name) {
  throw RemoteDesktopException(
      vosk::Format("The browser's argv sets %s beyond what a terminal needs.", name.c_str()));
}

// UTF-8 continuation bytes look like 10xxxxxx: "é" is C3 A9, where C3 begins the character and A9
// does not, so it counts as one.
bool BeginsCharacter(char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

bool IsCarried(std::string_view text) {
  // An empty view may have a null pointer, so GLib is not asked about it. GLib's check also
  // refuses a NUL byte.
  return text.empty() || g_utf8_validate_len(text.data(), text.size(), nullptr) != FALSE;
}

std::string EncodeElement(std::string_view text) {
  if (!IsCarried(text)) throw RemoteDesktopException("Value is not valid UTF-8.");
  const auto characters = std::count_if(text.begin(), text.end(), BeginsCharacter);
  // The length counts characters, not bytes: "é" becomes "1.é". Text that is not UTF-8 was refused
  // above, since a count of its characters would mean nothing to the reader.
  return std::to_string(characters).append(".").append(text);
}

std::string Encode(const Instruction& instruction) {
  std::vector<std::string> elements;
  for (const std::string& text : instruction) elements.push_back(EncodeElement(text));
  // {"size", "800", "600"} becomes "4.size,3.800,3.600;".
  return vosk::Join(elements, ",") + ";";
}

// Takes bytes off `input` up to the end of one instruction and leaves the rest to the caller. A
// part of an instruction stays in the parser for the next call; after a failure nothing more is
// read.
std::optional<Instruction> Parser::Next(std::string_view& input) {
  while (!input.empty() && !Failed()) {
    const char byte = input.front();
    input.remove_prefix(1);
    state_ = state_ == State::kValue ? ReadValue(byte) : ReadLength(byte);
    if (++size_ > kMaxInstructionBytes) state_ = State::kFailed;
    // The exchange hands out the elements and leaves a fresh parser for the next instruction. The
    // size check above comes first, so an instruction one byte too long fails even if this byte
    // ends it.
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
  // Checked at each digit, so a long row of digits is stopped before the number can overflow.
  return characters_ > kMaxInstructionBytes ? State::kFailed : State::kLength;
}

Parser::State Parser::ReadValue(char byte) {
  // A value ends at the first byte that begins a character once the count is used up, not when the
  // count reaches 0, as the last character may have bytes to come. In "1.é;" C3 brings the count
  // to 0, A9 is still added, and ";" completes the instruction.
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
  // `text` now holds what follows the first instruction: "3.nop;3.nop;" leaves "3.nop;" and so
  // gives nothing.
  return text.empty() ? instruction : std::nullopt;
}

std::string PasswordFor(std::string_view username, std::string_view password,
                        const SavedLogin& saved) {
  if (password != kSavedPassword) return std::string(password);
  // The saved password goes only with the name that it was saved for; with another name the
  // placeholder becomes empty.
  return username == saved.username ? saved.password : "";
}

std::vector<std::string> ParameterNames(const Instruction& args) {
  // Skips the opcode, if there is one, and then the version: {"args", "VERSION_1_5_0", "hostname",
  // "port"} gives "hostname" and "port".
  auto first = args.begin() + std::min<size_t>(args.size(), 1);
  if (first != args.end() && first->starts_with(kVersionPrefix)) ++first;
  return {first, args.end()};
}

std::span<const BrowserInstruction> BrowserInstructions() { return kBrowserInstructions; }

// An instruction is held until it is whole, so that one of the gateway's own may follow at any
// time, and what is refused has nothing of it at guacd.
void BrowserStream::Pass(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const std::string_view before = bytes;
    std::optional<Instruction> instruction = parser_.Next(bytes);
    if (parser_.Failed()) throw RemoteDesktopException("Malformed instruction from the browser.");
    // Adds just the bytes that the parser took. Of "3.nop;4.si" the first round forwards "3.nop;",
    // and the second holds "4.si" until a later call brings the rest.
    held_.append(before.substr(0, before.size() - bytes.size()));
    if (!instruction) return;
    if (Screen(*instruction)) {
      out += Encode(*instruction);
    } else {
      out += held_;
    }
    held_.clear();
  }
}

void BrowserStream::Allot(const guacd::Display& display, GatewayBudget::Share share) {
  display_ = display;
  share_ = std::move(share);
}

// Returns whether a value was changed, in which case Pass must encode the instruction again. The
// parser yields at least one element, so the opcode is there.
bool BrowserStream::Screen(Instruction& instruction) {
  const std::span<const std::string> values(instruction.begin() + 1, instruction.end());
  const BrowserInstruction* const known = Find(instruction.front());
  if (known == nullptr) return false;
  // In the handshake, "audio" lists types.
  const bool names_stream = known->stream && values.size() > *known->stream &&
                            (known->screening != Screening::kAudio || connected_);
  const int index = names_stream ? StreamIndex(values[*known->stream]) : 0;
  if (names_stream && (index < 0 || index >= kMaxStreams)) {
    throw RemoteDesktopException(vosk::Format("The browser's %s names a stream beyond guacd's %d.",
                                              instruction.front().c_str(), kMaxStreams));
  }
  switch (known->screening) {
    case Screening::kConnect:
      if (!rules_) return false;
      {
        const bool changed = ScreenConnect(instruction);
        // Sees the screened values, since `values` views the instruction that ScreenConnect edits
        // in place.
        TakeTerminal(values);
        return changed;
      }
    case Screening::kSize:
      CheckSize(values);
      display_.width = *vosk::ParseNumber<int>(values[0]);
      display_.height = *vosk::ParseNumber<int>(values[1]);
      // guacd takes the DPI in the handshake only.
      if (values.size() > 2 && !connected_) display_.dpi = *vosk::ParseNumber<int>(values[2]);
      Redisplay("size");
      break;
    case Screening::kArgv:
      OpenArgv(index, values);
      break;
    case Screening::kAudio:
    case Screening::kStreamOpen:
      // Recorded though its data is not checked: it replaces an argv at the same index, whose
      // value later blobs would otherwise extend.
      if (names_stream) OpenStream(index, {});
      break;
    case Screening::kUpload:
      if (names_stream) OpenStream(index, {.upload = true});
      break;
    case Screening::kStreamData:
      if (names_stream) ReadStream(index, values);
      break;
    case Screening::kStreamEnd:
      if (names_stream) EndStream(index);
      break;
    case Screening::kNone:
      break;
  }
  return false;
}

// Each value stands where guacd listed its name, behind the version.
bool BrowserStream::ScreenConnect(Instruction& instruction) const {
  if (!names_) throw RemoteDesktopException("The browser connects before guacd has asked.");
  // guacd takes the first value for the version, whatever it is.
  if (instruction.size() < 2 || !instruction[1].starts_with(kVersionPrefix)) {
    throw RemoteDesktopException("The browser's connect lacks the version before its values.");
  }
  const std::span<std::string> values(instruction.begin() + 2, instruction.end());
  // Names and values are paired by position, so one value more or less would have the rest checked
  // under the wrong names.
  if (values.size() != names_->size()) {
    throw RemoteDesktopException("The browser's connect has another count of values than guacd's.");
  }

  const auto username = std::find(names_->begin(), names_->end(), "username");
  // A copy, taken first, as the loop may rewrite values in place and the password is judged by the
  // name that the browser sent.
  const std::string login = username == names_->end() ? "" : values[username - names_->begin()];
  bool changed = false;
  for (size_t at = 0; at < values.size(); ++at) {
    // No short circuit: each value is checked, also after one has changed.
    changed |= ScreenValue((*names_)[at], values[at], login);
  }
  return changed;
}

// guacd reads the stream, the type and the parameter's name. Like every opener, it replaces what
// was at its index.
void BrowserStream::OpenArgv(int index, std::span<const std::string> values) {
  if (values.size() != 3) throw RemoteDesktopException("The browser's argv has not three values.");
  // A parameter without bounds gets an empty name, by which ReadStream and EndStream let its data
  // pass unread.
  const bool bounded = BoundsOf(kTerminalBounds, values[2]) != nullptr;
  OpenStream(index, {.name = bounded ? values[2] : ""});
}

// An argv's value is capped as it comes, so that one that never ends holds no more than that.
void BrowserStream::ReadStream(int index, std::span<const std::string> values) {
  const auto stream = streams_.find(index);
  if (stream == streams_.end()) return;
  if (stream->second.upload && values.size() == 2) return Upload(values[1]);
  if (stream->second.name.empty()) return;
  const std::optional<std::string> piece =
      values.size() == 2 ? DecodeBase64(values[1]) : std::nullopt;
  if (!piece) RefuseArgv(stream->second.name);
  // A value may come in pieces: "MQ==" and "Mg==" make "12", which is judged as a whole in
  // EndStream.
  stream->second.value += *piece;
  if (stream->second.value.size() > kMaxNumberLength) RefuseArgv(stream->second.name);
}

void BrowserStream::EndStream(int index) {
  const auto stream = streams_.find(index);
  if (stream == streams_.end()) return;
  const InputStream ended = std::move(stream->second);
  streams_.erase(stream);
  if (ended.name.empty()) return;
  if (!IsWithinBounds(kTerminalBounds, ended.name, ended.value)) RefuseArgv(ended.name);
  if (ended.name == "font-size") {
    // A name is kept only if it has bounds, so the check above has shown the value to be a number.
    display_.font_size = *vosk::ParseNumber<int>(ended.value);
    Redisplay("argv");
  }
}

// guacd writes out what the base64 text decodes to: at most three bytes for every four digits, and
// for a last group cut short, as many as it could hold.
void BrowserStream::Upload(std::string_view data) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  // Rounded up: 8 digits count as 6 bytes and 5 count as 4. Padding counts like a digit, so "MTI="
  // is charged 3 bytes although it decodes to 2.
  const GatewayBudget::Upload taken =
      share_.AddUpload(static_cast<int64_t>((data.size() * 3 + 3) / 4));
  if (taken == GatewayBudget::Upload::kTaken) return;
  const bool session = taken == GatewayBudget::Upload::kBeyondSession;
  const int64_t bound =
      session ? share_.Bounds().session_upload_bytes : share_.Bounds().upload_bytes;
  throw RemoteDesktopException(
      vosk::Format("The browser's upload goes beyond the %lld MB that %s may write to the device.",
                   static_cast<long long>(bound / kMiB), session ? "a session" : "all sessions"));
}

// The terminal's own numbers, once the browser's connect has passed: empty ones leave guacd's
// defaults.
void BrowserStream::TakeTerminal(std::span<const std::string> values) {
  const auto number = [&](const char* name, int& into) {
    const auto found = std::find(names_->begin(), names_->end(), name);
    if (found == names_->end()) return;
    // `values` still begins with the version here, unlike in ScreenConnect, so the name at place 4
    // has its value at place 5.
    const std::string& value = values[1 + (found - names_->begin())];
    if (!value.empty()) into = *vosk::ParseNumber<int>(value);
  };
  display_.terminal = true;
  number("font-size", display_.font_size);
  number("scrollback", display_.scrollback);
  // Set before Redisplay, which otherwise returns at once, so that this first check also covers a
  // size sent before the connect.
  connected_ = true;
  Redisplay("connect");
}

void BrowserStream::Redisplay(const char* instruction) {
  if (!connected_) return;
  if (!guacd::CanDraw(display_)) {
    throw RemoteDesktopException(vosk::Format(
        "The browser's %s leaves the terminal fewer rows or columns than guacd can draw.",
        instruction));
  }
  // Replaces the session's former charge rather than adding to it, and comes before Pass forwards
  // the instruction, so a refused size is not sent on.
  if (!share_.ResizeDisplay(guacd::ResidentBytes(display_))) {
    throw RemoteDesktopException(vosk::Format(
        "The browser's %s sets a display beyond the memory that the other sessions leave.",
        instruction));
  }
}

bool BrowserStream::ScreenValue(const std::string& name, std::string& value,
                                std::string_view username) const {
  if (name == "hostname") {
    if (vosk::ToLower(value) != vosk::ToLower(rules_->host)) Refuse("to another host", name);
  } else if (name == "port") {
    // Compared as text: port 22 admits "22" but not "022", and port 0 admits only an empty value.
    if (value != (rules_->port == 0 ? "" : std::to_string(rules_->port))) {
      Refuse("to another port", name);
    }
  } else if (name == "password") {
    // Swaps in the saved password where the browser sent the placeholder, and reports a change
    // only if the text differs. It returns here, so Checked is not asked about passwords.
    const std::string typed = std::exchange(value, PasswordFor(username, value, rules_->saved));
    return typed != value;
  } else if (!value.empty() && !IsFreeForTheBrowser(name)) {
    Refuse("which it may not choose", name);
  }
  std::optional<std::string> checked = Checked(name, value, places_);
  const GuacdParameter* const parameter = FindParameter(name);
  if (!checked && parameter != nullptr && parameter->kind == ParameterKind::kSize) {
    Refuse("beyond what a terminal needs", name);
  }
  if (!checked) Refuse("to what guacd may not get", name);
  const bool changed = *checked != value;
  value = std::move(*checked);
  return changed;
}

bool ElementSearch::FoundIn(std::string_view bytes) {
  window_ += bytes;
  const bool found = vosk::Contains(window_, wanted_);
  // Keeps one byte less than the wanted text, so a match split over two calls is found and one
  // already found is not found again: for a text of 7 bytes, the last 6 stay.
  window_.erase(0, window_.size() - std::min(window_.size(), wanted_.size() - 1));
  return found;
}

}  // namespace VOSK::Tunvex::guacamole
