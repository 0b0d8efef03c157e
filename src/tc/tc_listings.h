#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What tc and iptables print. Lines that make no sense are passed over.
namespace VOSK::Tunvex {

// Class numbers, each with the bytes sent through that class.
using ClassBytes = std::vector<std::pair<int, uint64_t>>;

// From "tc -s class show".
ClassBytes ParseClassListing(std::string_view listing);

// The options that the package's rules have. Addresses of single hosts come without their "/32".
struct FirewallRule {
  std::string source;
  std::string destination;
  std::string target;
  int mark = 0;  // of a CLASSIFY rule
};

// From "iptables -S".
std::vector<FirewallRule> ParseRuleListing(std::string_view listing);

}  // namespace VOSK::Tunvex
