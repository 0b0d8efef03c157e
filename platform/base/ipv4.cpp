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
