#include "platform/base/ipv4.h"

#include <arpa/inet.h>

#include "platform/base/text.h"

namespace vosk {

std::optional<uint32_t> ParseIPv4(const std::string& text) {
  in_addr address{};
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<IPv4Network> ParseIPv4Network(std::string_view text) {
  constexpr int kLongestPrefix = 32;
  const size_t slash = text.find('/');
  const std::optional<uint32_t> address = ParseIPv4(std::string(text.substr(0, slash)));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return IPv4Network{*address};

  const std::string_view digits = text.substr(slash + 1);
  const bool canonical = !digits.empty() && (digits == "0" || digits.front() != '0');
  const std::optional<unsigned> prefix = ParseNumber<unsigned>(digits);
  if (!canonical || !prefix || *prefix > kLongestPrefix) return std::nullopt;
  return IPv4Network{*address, static_cast<int>(*prefix)};
}

std::string FormatIPv4(uint32_t address) {
  return Format("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                address & 0xff);
}

std::string_view Unmapped(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  const bool mapped = ToLower(address).starts_with(kMapped) && Contains(address, ".");
  return mapped ? address.substr(kMapped.size()) : address;
}

}  // namespace vosk
