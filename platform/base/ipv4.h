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

}  // namespace vosk
