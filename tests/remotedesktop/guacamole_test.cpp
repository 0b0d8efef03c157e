#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <map>
#include <set>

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

// Whether every instruction reaches guacd, unchanged, in every kind of session. What ends the
// session has nothing of its own at guacd.
bool Passes(const std::vector<Instruction>& instructions) {
  std::string sent;
  for (const Instruction& instruction : instructions) sent += Encode(instruction);
  std::set<bool> outcomes;
  for (BrowserStream stream : {BrowserStream(), BrowserStream({"shell.lan", 22, {}})}) {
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

// Every instruction that guacd takes passes as it came with what a browser sends of it; those that
// size what guacd allocates pass only within their bounds.
TEST(Guacamole, EachInstructionThatGuacdTakesIsBoundedOrNeedsNoBound) {
  const std::string huge = "99999";
  for (const BrowserInstruction& known : BrowserInstructions()) {
    EXPECT_FALSE(known.reason.empty()) << known.opcode;
    // A browser's own connect goes by the rules of its session: see the tests of connect below.
    if (known.screening == Screening::kConnect) continue;
    const std::string opcode(known.opcode);
    const bool bounded = known.screening == Screening::kSize;
    EXPECT_EQ(Passes({{opcode, huge, huge, huge}}), !bounded) << opcode;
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
