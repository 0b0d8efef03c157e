#include "remotedesktop/guacamole.h"

#include "support/matchers.h"

namespace VOSK::Tunvex::guacamole {
namespace {

using namespace std::string_literals;

TEST(Guacamole, LengthsCountCharacters) {
  EXPECT_EQ(Encode({"user", "café", "", "日本😀", "a,1.b;"}), "4.user,4.café,0.,3.日本😀,6.a,1.b;;");
  for (const std::string& text : {"caf\xC3"s, "\xC0\xAE"s, "\xED\xA0\x80"s, "\x80"s, "a\0b"s}) {
    EXPECT_THROW((void)EncodeElement(text), RemoteDesktopException) << text;
  }
}

TEST(Guacamole, ParsesAStreamHoweverItIsCut) {
  const std::vector<Instruction> sent = {{"user", "日本😀", ";,."}, {""}, {"key", "", "café"}};
  const std::string stream = Encode(sent[0]) + Encode(sent[1]) + Encode(sent[2]);
  for (size_t step = 1; step <= stream.size(); ++step) {
    Parser parser;
    std::vector<Instruction> read;
    for (size_t at = 0; at < stream.size(); at += step) {
      std::string_view piece = std::string_view(stream).substr(at, step);
      while (const auto instruction = parser.Next(piece)) read.push_back(*instruction);
    }
    EXPECT_EQ(read, sent) << step;
    EXPECT_TRUE(parser.BetweenInstructions());
  }
}

TEST(Guacamole, RefusesWhatIsNotExactlyOneInstruction) {
  const std::string too_long = Encode({std::string(kMaxInstructionBytes, 'x')});
  for (const std::string& text :
       {""s, "3.nop"s, "3.nop,"s, "3.nop;x"s, "3.nop;3.nop;"s, "2.nop;"s, "4.nop;"s, ".;"s, "-1.;"s,
        "x.nop;"s, "5.café;"s, "1.\xF0;"s, "0.\x80;"s, "18446744073709551619.nop;"s, too_long}) {
    EXPECT_FALSE(Parse(text)) << text.substr(0, 40);
  }
}

TEST(Guacamole, BrowserBytesPassAtOnceAndAreNotInterrupted) {
  BrowserStream stream;
  std::string out;
  const std::pair<const char*, bool> steps[] = {
      {"3.ke", false}, {"y,1.;", false}, {";", true}, {"junk;", false}, {"3.nop;", false}};
  for (const auto& [bytes, can_interject] : steps) {
    stream.Pass(bytes, out);
    EXPECT_EQ(stream.CanInterject(), can_interject) << bytes;
  }
  EXPECT_EQ(out, "3.key,1.;;junk;3.nop;");
}

TEST(Guacamole, ABrowserConnectsOnlyToTheAdmittedHost) {
  BrowserStream honest("Shell.lan");
  std::string out;
  honest.Pass("3.nop;7.connect,13.VERSION_1_1_0,9.shell.L", out);
  EXPECT_EQ(out, "3.nop;");
  honest.Pass("AN,0.,2.22;", out);
  EXPECT_EQ(out, "3.nop;7.connect,13.VERSION_1_1_0,9.shell.LAN,0.,2.22;");

  for (const char* attempt :
       {"7.connect,13.VERSION_1_1_0,4.evil;", "7.connect,9.shell.lan,4.evil;", "7.connect;",
        "07.connect,0.,4.evil;", ".;7.connect,0.,4.evil;", "1.\xF0;ab;7.connect,0.,4.evil;"}) {
    out.clear();
    EXPECT_THROW(BrowserStream("shell.lan").Pass(attempt, out), RemoteDesktopException) << attempt;
    EXPECT_EQ(out, "");
  }
}

TEST(Guacamole, FindsAnElementAcrossPieces) {
  const std::string stream = "10.auth_reads;10.auth_ready";
  for (size_t step = 1; step <= stream.size(); ++step) {
    ElementSearch search("auth_ready");
    for (size_t at = 0; at < stream.size(); at += step) {
      EXPECT_EQ(search.FoundIn(stream.substr(at, step)), at + step >= stream.size()) << step;
    }
  }
}

}  // namespace
}  // namespace VOSK::Tunvex::guacamole
