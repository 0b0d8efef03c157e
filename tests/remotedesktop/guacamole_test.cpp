#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/base/text.h"
#include "support/device.h"
#include "support/gateway.h"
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

TEST(Guacamole, BrowserInstructionsPassWholeOrNotAtAll) {
  BrowserStream stream;
  std::string out;
  const std::pair<const char*, const char*> steps[] = {
      {"3.ke", ""}, {"y,1.;", ""}, {";", "3.key,1.;;"}, {"3.nop;4.sy", "3.nop;"}};
  for (const auto& [bytes, passed] : steps) {
    stream.Pass(bytes, out);
    EXPECT_EQ(out, passed) << bytes;
    out.clear();
  }
  EXPECT_THROW(stream.Pass("nc,1.1;junk;", out), RemoteDesktopException);
  EXPECT_EQ(out, "4.sync,1.1;");
}

std::string Base64(const std::string& text) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t at = 0; at < text.size(); at += 3) {
    uint32_t group = 0;
    for (size_t byte = 0; byte < 3; ++byte) {
      group = group << 8 | (at + byte < text.size() ? static_cast<uint8_t>(text[at + byte]) : 0);
    }
    for (size_t digit = 0; digit < 4; ++digit) {
      encoded += digit <= text.size() - at ? kDigits[(group >> (18 - 6 * digit)) & 63] : '=';
    }
  }
  return encoded;
}

// An argv that sets `name` to `value`, in pieces of at most `piece` bytes, on stream `index`.
std::vector<Instruction> Argv(const std::string& name, const std::string& value, size_t piece = 8,
                              const std::string& index = "1") {
  std::vector<Instruction> sent = {{"argv", index, "text/plain", name}};
  for (size_t at = 0; at < value.size(); at += piece) {
    sent.push_back({"blob", index, Base64(value.substr(at, piece))});
  }
  sent.push_back({"end", index});
  return sent;
}

using Streams = std::vector<std::function<BrowserStream()>>;

// Whether every instruction reaches guacd, unchanged, in each of the streams. What ends the session
// has nothing of its own at guacd.
bool PassesIn(const Streams& streams, const std::vector<Instruction>& instructions) {
  std::string sent;
  for (const Instruction& instruction : instructions) sent += Encode(instruction);
  std::set<bool> outcomes;
  for (const auto& make : streams) {
    BrowserStream stream = make();
    std::string out;
    try {
      for (const char piece : sent) stream.Pass(std::string_view(&piece, 1), out);
      EXPECT_EQ(out, sent);
      outcomes.insert(true);
    } catch (const RemoteDesktopException& refusal) {
      EXPECT_THAT(refusal.what(), testing::StartsWith("The browser's "));
      EXPECT_TRUE(sent.starts_with(out));
      EXPECT_LT(out.size(), sent.size() - Encode(instructions.back()).size() + 1);
      outcomes.insert(false);
    }
  }
  EXPECT_EQ(outcomes.size(), 1U);
  return *outcomes.begin();
}

// In every kind of session, before a browser's own connect too.
bool Passes(const std::vector<Instruction>& instructions) {
  return PassesIn({[] { return BrowserStream(); },
                   [] {
                     return BrowserStream({"shell.lan", 22, {}});
                   }},
                  instructions);
}

// What guacd 1.6.0 lists for SSH when built with its agent too, whose parameter the gateway does
// not know.
const std::vector<std::string>& SshNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> listed = test::GuacdNames("ssh");
    listed.insert(std::find(listed.begin(), listed.end(), "public-key") + 1, "enable-agent");
    return listed;
  }();
  return names;
}

// A browser's "connect" with these values, and the admitted target's everywhere else.
std::string Connect(const std::map<std::string, std::string>& values, bool versioned = true) {
  Instruction connect = {"connect"};
  if (versioned) connect.emplace_back("VERSION_1_5_0");
  const std::map<std::string, std::string> target = {{"hostname", "Shell.lan"}, {"port", "22"}};
  for (const std::string& name : SshNames()) {
    const auto given = values.find(name);
    const auto admitted = target.find(name);
    connect.push_back(given != values.end()      ? given->second
                      : admitted != target.end() ? admitted->second
                                                 : "");
  }
  return Encode(connect);
}

// What the admitted host was checked as.
constexpr char kShellAddress[] = "192.0.2.22";

// The same connect as guacd gets it: with the address that was checked in place of the host.
std::string Forwarded(std::map<std::string, std::string> values) {
  values["hostname"] = kShellAddress;
  return Connect(values);
}

BrowserStream Listening(const std::string& saved_user = "zoé") {
  BrowserStream stream({"shell.LAN", 22, {saved_user, saved_user.empty() ? "" : "Sécret"}});
  stream.Listen(SshNames());
  stream.Admit({{{"shell.lan", kShellAddress}}, "1025"});
  return stream;
}

TEST(Guacamole, ReadsTheParameterNamesOfArgsWithOrWithoutAVersion) {
  EXPECT_EQ(ParameterNames({"args", "VERSION_1_5_0", "hostname", "port"}),
            (std::vector<std::string>{"hostname", "port"}));
  EXPECT_EQ(ParameterNames({"args", "hostname"}), std::vector<std::string>{"hostname"});
  EXPECT_EQ(ParameterNames({"args"}), std::vector<std::string>{});
}

TEST(Guacamole, ABrowserSetsInConnectOnlyWhatItMayChoose) {
  for (const std::map<std::string, std::string>& values :
       std::initializer_list<std::map<std::string, std::string>>{
           {},
           {{"hostname", "SHELL.lan"}, {"username", "Zoé"}, {"password", "typed"}},
           {{"font-size", "12"}, {"command", "top"}, {"private-key", "KEY"}, {"locale", "de"}},
           {{"scrollback", "100"}, {"font-size", "6"}},
           {{"scrollback", "5000"}, {"font-size", "72"}},
           {{"scrollback", "1000"}, {"font-size", "012"}},
           {{"recording-path", ""}, {"wol-mac-addr", ""}}}) {
    BrowserStream stream = Listening();
    std::string out;
    stream.Pass("3.nop;" + Connect(values) + "3.key,", out);
    EXPECT_EQ(out, "3.nop;" + Forwarded(values));
  }
}

TEST(Guacamole, ASavedPasswordIsOnlyForTheSavedAccount) {
  const std::pair<const char*, const char*> logins[] = {
      {"zoé", "Sécret"}, {"", ""}, {"bob", ""}, {"Zoé", ""}, {"zoé ", ""}};
  for (const auto& [username, password] : logins) {
    BrowserStream stream = Listening();
    std::string out;
    stream.Pass(Connect({{"password", std::string(kSavedPassword)}, {"username", username}}), out);
    EXPECT_EQ(out, Forwarded({{"password", password}, {"username", username}})) << username;
  }
  BrowserStream none = Listening("");
  std::string out;
  none.Pass(Connect({{"password", std::string(kSavedPassword)}}), out);
  EXPECT_EQ(out, Forwarded({}));

  const SavedLogin saved = {"zoé", "Sécret"};
  EXPECT_EQ(PasswordFor("zoé", kSavedPassword, saved), "Sécret");
  EXPECT_EQ(PasswordFor("", kSavedPassword, saved), "");
  EXPECT_EQ(PasswordFor("", kSavedPassword, {"", "Pw"}), "Pw");
  EXPECT_EQ(PasswordFor("bob", kSavedPassword, saved), "");
  EXPECT_EQ(PasswordFor("bob", "typed", saved), "typed");
}

TEST(Guacamole, ABrowserThatSetsWhatItMayNotChooseGetsNothingThrough) {
  const std::pair<std::string, std::string> attempts[] = {{"typescript-path", "/root/.ssh"},
                                                          {"typescript-name", "authorized_keys"},
                                                          {"create-typescript-path", "true"},
                                                          {"typescript-write-existing", "true"},
                                                          {"recording-path", "/etc"},
                                                          {"recording-name", "passwd"},
                                                          {"create-recording-path", "true"},
                                                          {"recording-write-existing", "true"},
                                                          {"recording-include-keys", "true"},
                                                          {"wol-send-packet", "true"},
                                                          {"wol-mac-addr", "aa"},
                                                          {"wol-broadcast-addr", "10.0.0.255"},
                                                          {"wol-udp-port", "7"},
                                                          {"wol-wait-time", "1"},
                                                          {"enable-agent", "true"},
                                                          {"hostname", "vault.lan"},
                                                          {"hostname", "shell.lan."},
                                                          {"hostname", ""},
                                                          {"port", "2222"},
                                                          {"port", "022"},
                                                          {"port", ""},
                                                          {"scrollback", "99"},
                                                          {"scrollback", "5001"},
                                                          {"scrollback", "300000"},
                                                          {"scrollback", "-1000"},
                                                          {"scrollback", "1e3"},
                                                          {"scrollback", " 1000"},
                                                          {"scrollback", "+1000"},
                                                          {"scrollback", "99999999999999999999"},
                                                          {"font-size", "5"},
                                                          {"font-size", "73"},
                                                          {"font-size", "-12"},
                                                          {"font-size", "large"},
                                                          {"font-size", "12.5"},
                                                          {"font-size", "0x0c"}};
  for (const auto& [name, value] : attempts) {
    BrowserStream stream = Listening();
    std::string out;
    try {
      stream.Pass("3.nop;" + Connect({{name, value}}), out);
      ADD_FAILURE() << name << " passed";
    } catch (const RemoteDesktopException& refusal) {
      EXPECT_THAT(refusal.what(), testing::HasSubstr(" " + name + " ")) << name;
      if (!value.empty()) {
        EXPECT_THAT(refusal.what(), testing::Not(testing::HasSubstr(value)));
      }
    }
    EXPECT_EQ(out, "3.nop;") << name;
  }

  // A value behind the last that guacd listed would pass unscreened.
  std::string one_more = Connect({});
  one_more.insert(one_more.size() - 1, ",4.more");
  for (const std::string& attempt :
       {"7.connect,13.VERSION_1_1_0,9.shell.lan,0.,2.22;"s, "7.connect;"s, "07.connect,0.,4.evil;"s,
        ".;" + Connect({}), "1.\xF0;ab;" + Connect({}), one_more, Connect({}, false)}) {
    std::string out;
    EXPECT_THROW(Listening().Pass(attempt, out), RemoteDesktopException) << attempt;
    EXPECT_EQ(out, "");
  }
  std::string out;
  EXPECT_THROW(BrowserStream({"shell.lan", 22, {}}).Pass(Connect({}), out), RemoteDesktopException);
}

// A session whose browser has connected itself, as guacd has it once the handshake is over.
BrowserStream Connected(const std::map<std::string, std::string>& values = {}) {
  BrowserStream stream = Listening();
  std::string out;
  stream.Pass(Connect(values), out);
  return stream;
}

bool PassesInSession(const std::vector<Instruction>& instructions) {
  return PassesIn({[] { return BrowserStream(); }, [] { return Connected(); }}, instructions);
}

// An instruction that guacd takes from a client, and how it reads each value: see
// support/guacd/instructions.
struct GuacdInstruction {
  std::string part;
  std::string opcode;
  std::vector<std::string> values;
};

std::vector<GuacdInstruction> GuacdInstructions() {
  const char* const root = std::getenv("TUNVEX_ROOT");
  const std::string folder = std::string(root == nullptr ? "." : root) + "/tests/support/guacd";
  std::vector<GuacdInstruction> taken;
  const std::string text = test::ReadText(folder + "/instructions");
  for (const std::string_view line : vosk::SplitLines(text)) {
    if (line.empty() || line.starts_with("#")) continue;
    const std::vector<std::string_view> words = vosk::SplitWords(line);
    taken.push_back(
        {std::string(words[0]), std::string(words[1]), {words.begin() + 2, words.end()}});
  }
  // Where guacd is installed, its own library tells what it takes.
  if (const char* const guacd = std::getenv("GUACD"); guacd != nullptr) {
    const std::string library =
        std::filesystem::path(guacd).parent_path().parent_path() / "lib" / "libguac.so";
    std::string listed;
    for (const GuacdInstruction& instruction : taken) {
      if (instruction.part != "daemon")
        listed += instruction.part + " " + instruction.opcode + "\n";
    }
    EXPECT_EQ(test::Shell("python3 " + folder + "/handlers.py " + library) + "\n", listed);
  } else {
    std::puts("GUACD names no guacd: its instructions are those of the fixture");
  }
  return taken;
}

// What a browser would send to make guacd allocate beyond what a screen needs, or to reach beyond
// what it keeps, for each value as guacd reads it; and what a browser sends in earnest.
std::string Worst(const std::string& role) {
  if (role == "stream" || role == "output") return "512";
  if (role == "width" || role == "height" || role == "dpi") return "99999";
  return std::string(4096, '9');
}

std::string Plain(const std::string& role) {
  const std::map<std::string, std::string> plain = {
      {"stream", "511"}, {"output", "0"}, {"width", "1024"}, {"height", "768"}, {"dpi", "96"}};
  const auto found = plain.find(role);
  return found == plain.end() ? "x" : found->second;
}

bool IsBounded(const std::string& role) { return Worst(role) != Worst("value"); }

// Each instruction that guacd takes, as its handlers read it: what sizes guacd's memory, or names
// one of its streams, passes only within guacd's bounds, and anything else passes as it came, each
// value at its worst. The gateway knows every instruction that guacd takes.
TEST(Guacamole, EachInstructionThatGuacdTakesIsBoundedOrNeedsNoBound) {
  std::set<std::string> taken;
  for (const GuacdInstruction& guacd : GuacdInstructions()) {
    taken.insert(guacd.opcode);
    const auto known =
        std::find_if(BrowserInstructions().begin(), BrowserInstructions().end(),
                     [&](const auto& entry) { return entry.opcode == guacd.opcode; });
    EXPECT_NE(known, BrowserInstructions().end()) << guacd.opcode;
    // A browser's own connect goes by the rules of its session: see the tests of connect below.
    if (guacd.opcode == "connect") continue;

    // In the handshake, before a browser's own connect; in the session, after either's.
    const auto passes = [&](const std::vector<std::string>& values) {
      Instruction instruction = {guacd.opcode};
      instruction.insert(instruction.end(), values.begin(), values.end());
      if (guacd.part == "session") return PassesInSession({{"nop"}, instruction});
      return PassesIn({[] {
                        return BrowserStream({"shell.lan", 22, {}});
                      }},
                      {{"nop"}, instruction});
    };
    std::vector<std::string> plain;
    for (const std::string& role : guacd.values) plain.push_back(Plain(role));
    EXPECT_TRUE(passes(plain)) << guacd.part << " " << guacd.opcode;
    for (size_t at = 0; at < guacd.values.size(); ++at) {
      std::vector<std::string> worst = plain;
      worst[at] = Worst(guacd.values[at]);
      EXPECT_EQ(passes(worst), !IsBounded(guacd.values[at]))
          << guacd.part << " " << guacd.opcode << " " << guacd.values[at] << " " << at;
    }
  }
  for (const BrowserInstruction& known : BrowserInstructions()) {
    EXPECT_TRUE(taken.contains(std::string(known.opcode))) << known.opcode << " is not guacd's";
  }

  const std::pair<Instruction, bool> sizes[] = {
      {{"size", "1920", "1080"}, true},
      {{"size", "1920", "1080", "96"}, true},
      {{"size", "64", "64", "48"}, true},
      {{"size", "7680", "2160", "480"}, true},
      {{"size", "2160", "7680"}, true},
      {{"size", "5120", "2880", "192"}, true},
      {{"size", "0064", "64"}, true},
      {{"size", "99999", "99999"}, false},
      {{"size", "8192", "8192"}, false},
      {{"size", "7680", "4320"}, false},
      {{"size", "0", "768"}, false},
      {{"size", "1024", "0"}, false},
      {{"size", "-1024", "768"}, false},
      {{"size", "63", "768"}, false},
      {{"size", "7681", "100"}, false},
      {{"size", "1024", "768", "0"}, false},
      {{"size", "1024", "768", "481"}, false},
      {{"size", "1024", "768", "47"}, false},
      {{"size", "1024x", "768"}, false},
      {{"size", "1024", " 768"}, false},
      {{"size", "+1024", "768"}, false},
      {{"size", "1e3", "768"}, false},
      {{"size", "4294968320", "768"}, false},
      {{"size", "1024"}, false},
      {{"size"}, false},
      {{"size", "1024", "768", "96", "1"}, false},
      {{"size", "", "768"}, false},
  };
  for (const auto& [size, passes] : sizes) {
    EXPECT_EQ(Passes({{"nop"}, size}), passes) << Encode(size);
  }

  const std::tuple<std::string, std::string, bool> argvs[] = {
      {"font-size", "12", true},
      {"font-size", "6", true},
      {"font-size", "72", true},
      {"scrollback", "5000", true},
      {"color-scheme", "gray-black", true},
      {"font-name", std::string(300, 'x'), true},
      {"password", "1000", true},
      {"font-size", "1000", false},
      {"font-size", "73", false},
      {"font-size", "5", false},
      {"font-size", "0", false},
      {"font-size", "", false},
      {"font-size", "-12", false},
      {"font-size", "12pt", false},
      {"font-size", std::string(40, '1'), false},
      {"scrollback", "300000", false}};
  for (const auto& [name, value, passes] : argvs) {
    EXPECT_EQ(Passes(Argv(name, value)), passes) << name << "=" << value;
  }
  // The value in one piece or many, and the stream under any spelling that guacd reads alike.
  EXPECT_FALSE(Passes(Argv("font-size", "1000", 1)));
  std::vector<Instruction> respelled = Argv("font-size", "1000", 1, "01");
  respelled.back() = {"end", "4294967297"};
  EXPECT_FALSE(Passes(respelled));
  // Another stream's end, or a stream that no argv opened, decides nothing.
  EXPECT_TRUE(Passes({{"argv", "1", "text/plain", "font-size"},
                      {"blob", "2", Base64("1000")},
                      {"end", "2"},
                      {"blob", "1", Base64("12")},
                      {"end", "1"}}));
  // A stream opened anew at the index is another's.
  EXPECT_TRUE(Passes({{"argv", "1", "text/plain", "font-size"},
                      {"argv", "1", "text/plain", "font-name"},
                      {"blob", "1", Base64("Mono 1000")},
                      {"end", "1"}}));
  for (const std::string& data : {"MTAwMA"s, "MT=wMA=="s, "MTAwMA==="s, "*TAw"s, "MTAw MA=="s}) {
    EXPECT_FALSE(Passes({{"argv", "1", "text/plain", "font-size"}, {"blob", "1", data}})) << data;
  }
  EXPECT_FALSE(Passes({{"argv", "1", "font-size"}}));
}

// guacd keeps 512 streams each way, and of any other index only answers that it is wrong: the
// gateway follows no more than guacd keeps, and an opener replaces what its index was.
TEST(Guacamole, AStreamIsWhatItsIndexWasLastOpenedAs) {
  const std::string data = Base64(std::string(4096, '7'));
  const Instruction openers[] = {{"clipboard", "7", "text/plain"},
                                 {"file", "7", "text/plain", "notes.txt"},
                                 {"pipe", "7", "text/plain", "log"},
                                 {"audio", "7", "audio/L16;rate=44100,channels=2"},
                                 {"put", "0", "7", "text/plain", "notes.txt"},
                                 {"argv", "7", "text/plain", "font-name"}};
  for (const Instruction& opener : openers) {
    EXPECT_TRUE(PassesInSession({{"argv", "7", "text/plain", "font-size"},
                                 {"blob", "7", Base64("1")},
                                 opener,
                                 {"blob", "7", data},
                                 {"end", "7"}}))
        << opener[0];
  }
  for (const std::string index : {"0", "511", "0511", "4294967807"}) {
    EXPECT_TRUE(PassesInSession({{"clipboard", index, "text/plain"},
                                 {"blob", index, data},
                                 {"end", index},
                                 {"ack", index, "OK", "0"}}))
        << index;
  }
  const Instruction beyond[] = {{"argv", "512", "text/plain", "font-size"},
                                {"clipboard", "-1", "text/plain"},
                                {"file", "4294967808", "text/plain", "notes.txt"},
                                {"pipe", "1000000", "text/plain", "log"},
                                {"audio", "512", "audio/L16"},
                                {"put", "0", "512", "text/plain", "notes.txt"},
                                {"blob", "512", "AAAA"},
                                {"end", "-1"},
                                {"ack", "512", "OK", "0"}};
  for (const Instruction& instruction : beyond) {
    EXPECT_FALSE(PassesInSession({{"nop"}, instruction})) << Encode(instruction);
  }
}

// However many pieces come, and whether or not its end ever does.
TEST(Guacamole, AnArgvsValueIsCappedAsItComes) {
  std::vector<Instruction> sent = {{"argv", "1", "text/plain", "font-size"}};
  for (int piece = 0; piece < 3; ++piece) sent.push_back({"blob", "1", Base64("11111111")});
  EXPECT_FALSE(Passes(sent));
}

// guacd divides a terminal's display into rows and columns of its font, whose height in pixels is
// the font size times the DPI over 72: a display of fewer than guacd can draw ends the session
// before guacd takes it, whichever of the size, the font size and the DPI comes last. guacd takes
// the DPI in the handshake only.
TEST(Guacamole, ATerminalIsOnlyWhatGuacdCanDraw) {
  // Width, height, DPI, font size (empty for guacd's 12), and whether guacd 1.6.0 can draw it with
  // a row and a column to spare. The last rows are those that ended its connection process.
  const std::tuple<int, int, int, std::string, bool> displays[] = {
      {1024, 768, 96, "12", true},   {1920, 1080, 96, "72", true},   {64, 64, 48, "6", true},
      {64, 64, 48, "", true},        {7680, 2160, 480, "6", true},   {7680, 2160, 480, "72", true},
      {64, 79, 96, "", true},        {64, 78, 96, "", false},        {90, 153, 192, "", true},
      {89, 153, 192, "", false},     {90, 152, 192, "", false},      {64, 64, 96, "72", false},
      {1024, 500, 480, "72", false}, {1920, 1080, 480, "72", false}, {320, 90, 480, "", false},
      {64, 64, 480, "", false},      {7680, 100, 96, "72", false},   {100, 64, 96, "24", false},
      {7680, 64, 192, "6", false},   {7680, 320, 192, "48", false},  {200, 7680, 480, "72", false},
  };
  for (const auto& [width, height, dpi, font, drawable] : displays) {
    const std::string size = Encode({"size", std::to_string(width), std::to_string(height)});
    const std::string dpi_text = std::to_string(dpi);
    const std::string handshake = Encode({"size", "7680", "2160", dpi_text});
    std::string argv;
    for (const Instruction& instruction : Argv("font-size", font.empty() ? "12" : font)) {
      argv += Encode(instruction);
    }
    // Each order as the browser sends it, and as guacd gets it when it passes whole.
    const auto orders = [&](const auto& connect) {
      return std::array{
          Encode({"size", std::to_string(width), std::to_string(height), dpi_text}) +
              connect({{"font-size", font}}),
          handshake + connect({{"font-size", font}}) + size,
          handshake + connect({{"font-size", "6"}}) + size + argv,
      };
    };
    using Values = std::map<std::string, std::string>;
    const auto sent_orders = orders([](const Values& values) { return Connect(values); });
    const auto forwarded_orders = orders(Forwarded);
    for (size_t order = 0; order < sent_orders.size(); ++order) {
      const std::string& sent = sent_orders[order];
      std::string out;
      bool passed = true;
      try {
        Listening().Pass(sent, out);
      } catch (const RemoteDesktopException& refusal) {
        EXPECT_THAT(refusal.what(),
                    testing::HasSubstr("fewer rows or columns than guacd can draw"));
        // guacd gets nothing of the refused instruction.
        EXPECT_TRUE(forwarded_orders[order].starts_with(out));
        passed = false;
      }
      EXPECT_EQ(passed, drawable) << sent.substr(0, 60);
    }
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
