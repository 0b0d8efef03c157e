#include <random>
#include <regex>

#include "platform/base/text.h"
#include "support/device.h"
#include "support/matchers.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Addresses, AreMaskedMovedAndCounted) {
  char out[16];
  Utils::GetBroadcastIP("10.1.2.3", "255.255.0.0", out);
  EXPECT_STREQ(out, "10.1.255.255");
  Utils::ManipulateIP(out, 1, IP_TYPE_ADD);
  EXPECT_STREQ(out, "10.2.0.0");
  Utils::GetMaskingIP("1.1.2.3", "0.0.0.1", out);
  Utils::ManipulateIP(out, 2, IP_TYPE_SUBTRACT);
  EXPECT_STREQ(out, "255.255.255.255");
  EXPECT_FAILS(Utils::GetMaskingIP("10.1.2", "255.0.0.0", out), InternalErrorException,
               "Failed to translate ip");

  EXPECT_EQ(Utils::GenCIDR("192.168.1.77", 26), "192.168.1.64/26");
  EXPECT_EQ(Utils::GenCIDR("192.168.1.77", 0), "192.168.1.77/0");
  EXPECT_EQ(Utils::ConvertIpRangeToCIDRbits("192.168.1.1", "192.168.1.254"), 24);
  EXPECT_EQ(Utils::ConvertIpRangeToCIDRbits("10.0.0.1", "10.0.0.1"), 32);
  for (const auto& [mask, expected] :
       {std::pair("255.255.255.128", 25), {"255.0.255.0", 16}, {"x", 32}}) {
    int bits = -1;
    Utils::ConvertNetmaskToCIDRbits(mask, bits);
    EXPECT_EQ(bits, expected) << mask;
  }
}

TEST(Addresses, AreCheckedStrictly) {
  for (const char* text : {"01.2.3.4", "1.2.3", "1.2.3.256", "1.2.3.4 ", ""}) {
    EXPECT_FALSE(Utils::IsIPv4(text)) << text;
  }
  for (const char* text : {"10.0.0.0/25", "10.0.0.0/08", "10.0.0.0/", "10.0.0.0/8/8", "10.0.0.0"}) {
    EXPECT_FALSE(Utils::IsIPv4WithMask(text)) << text;
  }
  EXPECT_TRUE(Utils::CheckConflictIPWithMask("10.0.0.0/16", "10.0.5.0/24"));
  EXPECT_TRUE(Utils::CheckConflictIPWithMask("10.0.0.0/0", "192.0.2.0/24"));
  EXPECT_FALSE(Utils::CheckConflictIPWithMask("10.0.4.0/24", "10.0.5.0/24"));
}

TEST(MacAddresses, AreFreshForClientsAndFixedForServers) {
  unsigned char mac[6];
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Utils::GenerateRandMac(mac);
    seen.insert(Utils::MacToString(mac));
  }
  EXPECT_GE(seen.size(), 19);
  EXPECT_THAT(seen, testing::Each(testing::StartsWith("02:11:32:")));
  Utils::GetServerMac(TUNVEX_VPN_PPTP, mac);
  EXPECT_EQ(Utils::MacToString(mac), "02:11:32:31:87:03");
}

std::string Parsed(const std::string& url) {
  std::string scheme, host, path;
  int port = 0;
  try {
    Utils::ParseURL(url, scheme, host, port, path);
  } catch (const InternalErrorException&) {
    return "refused";
  }
  return scheme + " " + host + " " + std::to_string(port) + " " + path;
}

// The grammar, in the form that is only safe on short texts.
std::string ParsedByExpression(const std::string& url) {
  static const std::regex grammar(
      R"(^(([hH][tT][tT][pP][sS]?):\/{2})?((([a-zA-Z\d]([a-zA-Z\d-]*[a-zA-Z\d])*)\.)+[a-zA-Z]{2,})"
      R"(|((\d{1,3}\.){3}\d{1,3}))(\:(\d+))?(\/[a-zA-Z\d%_.~+\-\/?#=&;%]*)*)");
  std::smatch match;
  if (!std::regex_search(url, match, grammar)) return "refused";
  const std::string scheme = match[2].matched ? vosk::ToLower(match.str(2)) : "http";
  const auto port = match[10].matched  ? vosk::ParseNumber<int>(match.str(10))
                    : scheme == "http" ? 80
                                       : 443;
  if (!port) return "refused";
  return scheme + " " + vosk::ToLower(match.str(3)) + " " + std::to_string(*port) + " " +
         (match[11].matched ? match.str(11) : "/");
}

TEST(ParseURL, FollowsItsGrammar) {
  EXPECT_EQ(Parsed("HTTPS://Intra.Example.COM"), "https intra.example.com 443 /");
  EXPECT_EQ(Parsed("10.0.0.1:8080/a/b c"), "http 10.0.0.1 8080 /a/b");

  const Lines pieces = {"http://", "hTTps://", "a", "Bc.", "de", "1.", "2.3.",
                        "456",     "-",        ".", ":",   "/",  "?",  " "};
  std::mt19937 random(1);
  for (int i = 0; i < 20000; ++i) {
    std::string url;
    for (int count = random() % 8; count >= 0; --count) url += pieces[random() % pieces.size()];
    ASSERT_EQ(Parsed(url), ParsedByExpression(url)) << url;
  }
}

TEST(ParseURL, SurvivesHostileLengths) {
  const std::string long_text(1 << 20, 'a');
  EXPECT_EQ(Parsed(long_text + "!"), "refused");
  EXPECT_EQ(Parsed("a.bc/" + long_text), "http a.bc 80 /" + long_text);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
