/*
 * Parses the text that tc and iptables print into class counters and firewall rules, a line at a
 * time and in the order of the listing. Whatever a line lacks keeps its default, so a caller must
 * expect empty strings and a mark of 0.
 */
#include "tc/tc_listings.h"

#include "platform/base/text.h"

namespace VOSK::Tunvex {
namespace {

std::string HostOrNetwork(std::string_view address) {
  constexpr std::string_view kSingleHost = "/32";
  if (address.ends_with(kSingleHost)) address.remove_suffix(kSingleHost.size());
  return std::string(address);
}

FirewallRule ParseRule(const std::vector<std::string_view>& words) {
  FirewallRule rule;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view option = words[i - 1];
    const std::string_view value = words[i];
    if (option == "-s") rule.source = HostOrNetwork(value);
    if (option == "-d") rule.destination = HostOrNetwork(value);
    if (option == "-j") rule.target = value;
    if (option == "--set-class") {
      // The mark is the hexadecimal part before the colon: "1f:0000" gives 31.
      rule.mark = vosk::ParseNumber<int>(value.substr(0, value.find(':')), 16).value_or(0);
    }
  }
  return rule;
}

}  // namespace

ClassBytes ParseClassListing(std::string_view listing) {
  ClassBytes counters;
  // Carries over from a class line to the "Sent" line below it, which names no class itself.
  int number = 0;
  for (const std::string_view line : vosk::SplitLines(listing)) {
    const std::string_view text = vosk::Trim(line);
    if (text.starts_with("class ")) {
      // A class that is not one of ours becomes 0, so that its bytes go to nobody.
      const std::vector<std::string_view> words = vosk::SplitWords(text);
      const bool ours = words.size() > 2 && words[2].starts_with("1:");
      number = ours ? vosk::ParseNumber<int>(words[2].substr(2)).value_or(0) : 0;
    } else if (text.starts_with("Sent ")) {
      // The trimmed line still has the blank after "Sent", so a second word exists.
      const auto bytes = vosk::ParseNumber<uint64_t>(vosk::SplitWords(text)[1]);
      if (bytes) counters.emplace_back(number, *bytes);
    }
  }
  return counters;
}

std::vector<FirewallRule> ParseRuleListing(std::string_view listing) {
  std::vector<FirewallRule> rules;
  for (const std::string_view line : vosk::SplitLines(listing)) {
    if (line.starts_with("-A ")) rules.push_back(ParseRule(vosk::SplitWords(line)));
  }
  return rules;
}

}  // namespace VOSK::Tunvex
