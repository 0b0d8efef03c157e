#include "remotedesktop/guacamole.h"

#include "fuzz.h"

using namespace VOSK::Tunvex::guacamole;

namespace {

std::vector<Instruction> ParseInPieces(std::string_view stream, size_t size) {
  Parser parser;
  std::vector<Instruction> instructions;
  for (size_t at = 0; at < stream.size(); at += size) {
    std::string_view piece = stream.substr(at, size);
    while (std::optional<Instruction> next = parser.Next(piece)) instructions.push_back(*next);
  }
  return instructions;
}

}  // namespace

void Fuzz(std::string_view input) {
  // Where the network cuts the stream makes no difference.
  const std::vector<Instruction> instructions = ParseInPieces(input, input.size());
  CHECK(ParseInPieces(input, 1) == instructions);
  for (const Instruction& instruction : instructions)
    CHECK(Parse(Encode(instruction)) == instruction);

  // No text, whatever it holds, becomes more than one element.
  const Instruction one = {std::string(input)};
  if (IsCarried(input)) CHECK(Parse(Encode(one)) == one);

  // A browser gets whole instructions through, or nothing, whether or not it connects itself.
  std::string plain;
  try {
    BrowserStream().Pass(input, plain);
  } catch (const VOSK::Tunvex::RemoteDesktopException&) {
  }
  CHECK(plain.empty() || plain.ends_with(';'));
  // The same within a budget that the input can exhaust, by its displays or its uploads.
  VOSK::Tunvex::GatewayBudget budget(
      {.display_bytes = 64 << 20, .upload_bytes = 1 << 12, .session_upload_bytes = 1 << 11});
  std::string budgeted;
  try {
    BrowserStream stream;
    stream.Allot({}, *budget.Admit(0));
    stream.Pass(input, budgeted);
  } catch (const VOSK::Tunvex::RemoteDesktopException&) {
  }
  CHECK(budgeted.empty() || budgeted.ends_with(';'));
  // What the stream took, it gave back.
  CHECK(budget.Admit(64 << 20).has_value());
  std::string passed;
  BrowserStream screened({"host", 22, {"user", "saved"}});
  screened.Listen({"hostname", "port", "username", "password", "scrollback", "recording-path"});
  screened.Pass(input, passed);
  CHECK(passed.empty() || passed.ends_with(';'));
}
