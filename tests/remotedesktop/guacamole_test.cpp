#include "remotedesktop/guacamole.h"

#include <algorithm>
#include <map>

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

BrowserStream Listening() {
  BrowserStream stream({"shell.LAN", 22, {"zoé", "Sécret"}});
  stream.Listen(SshNames());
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
    EXPECT_EQ(out, "3.nop;" + Connect(values));
  }
}

TEST(Guacamole, ASavedPasswordIsOnlyForTheSavedAccount) {
  const std::pair<const char*, const char*> logins[] = {
      {"zoé", "Sécret"}, {"", ""}, {"bob", ""}, {"Zoé", ""}, {"zoé ", ""}};
  for (const auto& [username, password] : logins) {
    BrowserStream stream = Listening();
    std::string out;
    stream.Pass(Connect({{"password", std::string(kSavedPassword)}, {"username", username}}), out);
    EXPECT_EQ(out, Connect({{"password", password}, {"username", username}})) << username;
  }
  BrowserStream none({"shell.lan", 22, {"", ""}});
  none.Listen(SshNames());
  std::string out;
  none.Pass(Connect({{"password", std::string(kSavedPassword)}}), out);
  EXPECT_EQ(out, Connect({}));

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
