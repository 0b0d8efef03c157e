#include <arpa/inet.h>
#include <net/ethernet.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr unsigned kLongestMaskedPrefix = 24;

struct Network {
  uint32_t address;
  unsigned prefix;
};

uint32_t Translate(const std::string& text) {
  const std::optional<uint32_t> address = vosk::ParseIPv4(text);
  if (!address) TUNVEX_FAIL(InternalErrorException, "Failed to translate ip");
  return *address;
}

void Print(uint32_t address, char* out, int size = INET_ADDRSTRLEN) {
  snprintf(out, std::max(size, 0), "%s", vosk::FormatIPv4(address).c_str());
}

uint32_t NetmaskOf(int bits) { return ~uint32_t{0} << ((32U - bits) % 32); }

std::optional<Network> ParseNetwork(const std::string& text) {
  const std::vector<std::string_view> halves = vosk::Split(text, '/');
  if (halves.size() != 2) return std::nullopt;
  const std::optional<uint32_t> address = vosk::ParseIPv4(std::string(halves[0]));
  const std::optional<unsigned> prefix = vosk::ParseNumber<unsigned>(halves[1]);
  if (!address || !prefix || *prefix > kLongestMaskedPrefix) return std::nullopt;
  if (halves[1] != std::to_string(*prefix)) return std::nullopt;  // leading zeros
  return Network{*address, *prefix};
}

// Locally administered, under the package's prefix.
void SetMac(unsigned char* mac, uint32_t suffix) {
  if (mac == nullptr) return;
  const uint32_t bytes[ETH_ALEN] = {0x02, 0x11, 0x32, suffix >> 16, suffix >> 8, suffix};
  std::copy_n(bytes, ETH_ALEN, mac);
}

constexpr uint32_t kServerMacSuffix = 0x318700;

}  // namespace

void Utils::GetMaskingIP(const char* ip, const char* mask, char* out) {
  if (ip == nullptr || mask == nullptr || out == nullptr) return;
  Print(Translate(ip) & Translate(mask), out);
}

void Utils::GetBroadcastIP(const char* ip, const char* mask, char* out) {
  if (ip == nullptr || mask == nullptr || out == nullptr) return;
  Print(Translate(ip) | ~Translate(mask), out);
}

void Utils::ConvertNetmaskToCIDRbits(const char* mask, int& bits) {
  bits = std::popcount(inet_addr(mask));
}

void Utils::ConvertCIDRbitsToNetmask(char* out, int size, int bits) {
  Print(NetmaskOf(bits), out, size);
}

void Utils::ManipulateIP(char* ip, int n, IP_TYPE op) {
  uint32_t address = Translate(ip);
  if (op == IP_TYPE_ADD) address += n;
  if (op == IP_TYPE_SUBTRACT) address -= n;
  Print(address, ip);
}

std::string Utils::GenCIDR(std::string ip, int bits) {
  return vosk::FormatIPv4(Translate(ip) & NetmaskOf(bits)) + "/" + std::to_string(bits);
}

int Utils::ConvertIpRangeToCIDRbits(const std::string& begin, const std::string& end) {
  return std::countl_zero(Translate(begin) ^ Translate(end));
}

void Utils::ULToIP(const unsigned long& value, std::string& out) {
  out = vosk::FormatIPv4(static_cast<uint32_t>(value));
}

bool Utils::IPToUL(const std::string& ip, unsigned long& value) {
  const std::optional<uint32_t> address = vosk::ParseIPv4(ip);
  if (address) {
    value = *address;
  } else if (!ip.empty()) {
    TUNVEX_ERROR("IP input not IPv4 format");
  }
  return address.has_value();
}

bool Utils::IsIPv4(const std::string& text) { return vosk::ParseIPv4(text).has_value(); }

bool Utils::IsIPv4WithMask(const std::string& text) { return ParseNetwork(text).has_value(); }

bool Utils::CheckConflictIPWithMask(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) {
    TUNVEX_ERROR("Input Error");
    return false;
  }
  const std::optional<Network> first = ParseNetwork(a);
  const std::optional<Network> second = ParseNetwork(b);
  if (!first || !second) {
    TUNVEX_ERROR("Input format is not ipv4 with mask format");
    return false;
  }
  const unsigned shared_bits = std::countl_zero(first->address ^ second->address);
  return shared_bits >= std::min(first->prefix, second->prefix);
}

void Utils::GenerateRandMac(unsigned char* mac) {
  std::random_device random;
  uint32_t suffix = 0;
  // A client with a server's MAC would be given that server's reserved address.
  do {
    suffix = random();
  } while ((suffix & 0xffff00) == kServerMacSuffix);
  SetMac(mac, suffix);
}

void Utils::GetServerMac(TUNVEX_VPN_TYPE type, unsigned char* mac) {
  SetMac(mac, kServerMacSuffix | (type & 0xff));
}

std::string Utils::MacToString(const unsigned char* mac) {
  return vosk::Format("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
}

}  // namespace VOSK::Tunvex
