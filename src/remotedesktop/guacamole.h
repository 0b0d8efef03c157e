#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remotedesktop/gateway_budget.h"
#include "remotedesktop/guacd_display.h"
#include "remotedesktop/guacd_parameters.h"

// The Guacamole protocol's text: "4.size,4.1024,3.768;" is one instruction of three elements, each
// of which is UTF-8 behind its length in characters.
namespace VOSK::Tunvex::guacamole {

// The opcode, then the arguments.
using Instruction = std::vector<std::string>;

// Twice what guacd takes, so that nothing is refused here that would pass there.
inline constexpr size_t kMaxInstructionBytes = 64 * 1024;

// Valid UTF-8 without a NUL. Of any other text, two readers may disagree on where it ends.
[[nodiscard]] bool IsCarried(std::string_view text);

// Both throw RemoteDesktopException for a text that is not carried.
[[nodiscard]] std::string EncodeElement(std::string_view text);
[[nodiscard]] std::string Encode(const Instruction& instruction);

// Reads instructions from a stream that arrives in pieces of any size.
class Parser {
 public:
  // Takes bytes off the front of `input`, up to the end of the next instruction, which it gives.
  // Nothing when the input ran out first or the stream has failed.
  std::optional<Instruction> Next(std::string_view& input);

  // Final: after a wrong length, there is no telling where the next instruction begins.
  bool Failed() const { return state_ == State::kFailed; }
  bool BetweenInstructions() const { return !Failed() && size_ == 0; }

 private:
  enum class State { kFirstDigit, kLength, kValue, kComplete, kFailed };

  State ReadLength(char byte);
  State ReadValue(char byte);

  State state_ = State::kFirstDigit;
  size_t size_ = 0;        // of the instruction so far, in bytes
  size_t characters_ = 0;  // still to come in this element
  Instruction elements_;
};

// Nothing unless all of `text` is exactly one instruction.
[[nodiscard]] std::optional<Instruction> Parse(std::string_view text);

// Stands for a saved password towards the browser, which never gets to see that.
inline constexpr std::string_view kSavedPassword = "{saved-password}";

// The account saved with a connection.
struct SavedLogin {
  std::string username;
  std::string password;
};

// What a browser that logs in as `username` gets for `password`: the saved password in place of
// kSavedPassword, but only for the saved account, lest one account's secret be tried as another's;
// an empty password for any other. A login without a name gets it only where none is saved (a VNC
// server's password-only login): guacd would ask the browser for the name afterwards.
[[nodiscard]] std::string PasswordFor(std::string_view username, std::string_view password,
                                      const SavedLogin& saved);

// What a browser that sends "connect" itself may put into it.
struct ConnectRules {
  std::string host;  // the admitted target, whatever the letters' case
  int port = 0;
  SavedLogin saved;
};

// The parameter names of guacd's "args", without the protocol's version before them.
[[nodiscard]] std::vector<std::string> ParameterNames(const Instruction& args);

// What the gateway checks of an instruction that a browser sends to guacd.
enum class Screening {
  kNone,        // nothing in it sizes what guacd or the remote server allocates
  kConnect,     // the values of the connect that a browser sends itself
  kSize,        // the display's width, height and DPI
  kArgv,        // a parameter to be changed while the session runs, by a stream of its own
  kStreamOpen,  // opens a stream of another kind at its index
  kUpload,      // opens a stream of a file that guacd writes out
  kAudio,       // lists types in the handshake; opens a stream of the microphone in the session
  kStreamData,  // a piece of a stream, which may carry the value of an argv
  kStreamEnd,   // the end of a stream, where guacd takes an argv's value
};

// guacd keeps this many streams of each direction, by their indexes from 0; it answers an index
// beyond them with an error and otherwise ignores it.
inline constexpr int kMaxStreams = 512;

// An instruction that guacd takes from a client, and why the gateway checks it as it does.
struct BrowserInstruction {
  std::string_view opcode;
  Screening screening;
  // Where among the values the instruction names a stream, if it names one.
  std::optional<size_t> stream;
  std::string_view reason;
};

// Every instruction that guacd's release 1.6 takes from a client, in the handshake and in the
// session. Any other it ignores.
[[nodiscard]] std::span<const BrowserInstruction> BrowserInstructions();

// A number that sizes what guacd allocates, with what a real screen or terminal needs of it.
struct Bounds {
  std::string_view name;
  int least;
  int most;
};

// What "size" may set: a browser's display on any screen sold, at any pixel density that a browser
// reports. Both sides may be the long one; the pixels, those of two 4K screens side by side, are
// bounded apart, since guacd and the remote server keep some 8 bytes of each.
inline constexpr Bounds kScreenBounds[] = {
    {"width", 64, 7680}, {"height", 64, 7680}, {"dpi", 48, 480}};
inline constexpr int64_t kMaxScreenPixels = int64_t{7680} * 2160;

// Numbers that size what guacd allocates for a terminal: every row of the scrollback up front, some
// 4 kB each (5000 rows take 20 MB beside guacd's 37 MB), and the glyphs and the display by the
// font. Within these bounds lies what a terminal needs, guacd's defaults (1000 rows, 12 points)
// among them. In a connect an empty value leaves guacd's default; an argv has none to leave.
inline constexpr Bounds kTerminalBounds[] = {{"scrollback", 100, 5000}, {"font-size", 6, 72}};

// Follows what a browser sends to guacd: whole instructions, each read for what it sets.
class BrowserStream {
 public:
  BrowserStream() = default;
  // A browser that sends "connect" itself. Its input may pass only once Listen has been called.
  explicit BrowserStream(ConnectRules rules) : rules_(std::move(rules)) {}

  // guacd's parameter names, which tell what each value of the browser's "connect" is.
  void Listen(std::vector<std::string> names) { names_ = std::move(names); }
  // Where the browser's "connect" may lead: its host goes to guacd as the address checked.
  void Admit(Places places) { places_ = std::move(places); }
  // The display that guacd has been given so far, and the session's share of the gateway, which
  // each change of the display must fit.
  void Allot(const guacd::Display& display, GatewayBudget::Share share);
  // Appends to `out` the whole instructions that may go on to guacd. One that sets what the browser
  // may not choose, or more than a screen or terminal needs, or cannot be read, throws
  // RemoteDesktopException whose text names the parameter and never its value.
  void Pass(std::string_view bytes, std::string& out);

 private:
  // A stream that the browser has opened, as far as the gateway follows it.
  struct InputStream {
    std::string name;     // of a bounded parameter that an argv sets; empty for any other stream
    std::string value;    // what has come of that parameter's value
    bool upload = false;  // of a file, which guacd writes out
  };

  // False when the instruction may pass as it came; otherwise it is changed to what may pass.
  bool Screen(Instruction& instruction);
  bool ScreenConnect(Instruction& instruction) const;
  // The same for one value, of a connect that logs in as `username`.
  bool ScreenValue(const std::string& name, std::string& value, std::string_view username) const;
  void OpenStream(int index, const InputStream& stream) { streams_[index] = stream; }
  void OpenArgv(int index, std::span<const std::string> values);
  void ReadStream(int index, std::span<const std::string> values);
  void EndStream(int index);
  void Upload(std::string_view data);
  void TakeTerminal(std::span<const std::string> values);
  // Once guacd draws the display, each change of it must fit the terminal and the budget.
  void Redisplay(const char* instruction);

  std::optional<ConnectRules> rules_;
  std::optional<std::vector<std::string>> names_;
  Places places_;
  Parser parser_;
  std::string held_;
  // The handshake is over: guacd reads "audio" as a stream's opener from now on.
  bool connected_ = !rules_;
  // The open streams that the gateway follows, by guacd's reading of their index: no more than
  // guacd keeps, since each opener replaces what was at its index.
  std::map<int, InputStream> streams_;
  guacd::Display display_;
  GatewayBudget::Share share_;
};

// Looks for one element in a stream, however the stream is cut.
class ElementSearch {
 public:
  explicit ElementSearch(std::string_view text) : wanted_(EncodeElement(text)) {}

  // Whether the element ends within `bytes`.
  [[nodiscard]] bool FoundIn(std::string_view bytes);

 private:
  std::string wanted_;
  std::string window_;
};

}  // namespace VOSK::Tunvex::guacamole
