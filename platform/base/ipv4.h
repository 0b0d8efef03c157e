#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 addresses as numbers in host byte order.
namespace vosk {

std::optional<uint32_t> ParseIPv4(const std::string& text);
std::string FormatIPv4(uint32_t address);

// A dual-stack listener reports an IPv4 client as ::ffff:192.0.2.7; this gives 192.0.2.7. Plain
// IPv4 and IPv6 addresses stay whole.
std::string_view Unmapped(std::string_view address);

// The netmask of a prefix length from 0 to 32.
constexpr uint32_t PrefixMask(int bits) { return bits == 0 ? 0 : ~uint32_t{0} << (32 - bits); }

// An IPv4 network; a plain address is its own /32.
struct IPv4Network {
  uint32_t address = 0;
  int prefix = 32;

  [[nodiscard]] bool Contains(uint32_t other) const {
    return ((address ^ other) & PrefixMask(prefix)) == 0;
  }
};

// "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32, written in decimal digits and without a leading
// zero, since iptables reads "/08" as octal and "/-0" not at all. Nothing for any other text.
std::optional<IPv4Network> ParseIPv4Network(std::string_view text);

}  // namespace vosk
