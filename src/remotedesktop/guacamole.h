#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Follows what a browser sends to guacd.
class BrowserStream {
 public:
  BrowserStream() = default;
  // A browser that sends "connect" itself. Its input may pass only once Listen has been called.
  explicit BrowserStream(ConnectRules rules) : rules_(std::move(rules)) {}

  // guacd's parameter names, which tell what each value of the browser's "connect" is.
  void Listen(std::vector<std::string> names) { names_ = std::move(names); }
  // Appends to `out` what may go on to guacd. Under rules that is whole instructions, and one that
  // sets what the browser may not choose, or cannot be read, throws RemoteDesktopException whose
  // text names the parameter and never its value. Without rules it is all.
  void Pass(std::string_view bytes, std::string& out);
  // Whether an instruction of the gateway's own may follow what has been passed.
  bool CanInterject() const { return rules_ || parser_.BetweenInstructions(); }

 private:
  // False when the instruction may pass as it came; otherwise it is changed to what may pass.
  bool Screen(Instruction& instruction) const;
  // The same for one value, of a connect that logs in as `username`.
  bool ScreenValue(const std::string& name, std::string& value, std::string_view username) const;

  std::optional<ConnectRules> rules_;
  std::optional<std::vector<std::string>> names_;
  Parser parser_;
  std::string held_;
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
