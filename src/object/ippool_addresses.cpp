/*
 * Turns the text of a pool's definition into the addresses that the pool is run with. ParseBlock
 * picks a parser by the object's type, both parsers reduce the text to one Block of first address,
 * last address and prefix, and DerivePoolAddresses counts inwards from its two ends. Text that
 * cannot be read ends in an exception, so no half-filled result comes back.
 */
#include "object/ippool_addresses.h"

#include <algorithm>

#include <boost/lexical_cast.hpp>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kBadDefinition[] = "Bad pool definition";
constexpr char kBadAddress[] = "Failed to translate ip";

// Wider than an address, so that stepping past either end of the address space shows.
struct Block {
  int64_t first;
  int64_t last;
  int prefix;
};

uint32_t RequireAddress(std::string_view text) {
  const std::optional<uint32_t> address = vosk::ParseIPv4(std::string(text));
  if (!address) TUNVEX_FAIL(InternalErrorException, kBadAddress);
  return *address;
}

Block ParseRange(std::string details) {
  std::replace(details.begin(), details.end(), '-', ' ');
  const std::vector<std::string_view> ends = vosk::SplitWords(details);
  if (ends.size() != 2) TUNVEX_FAIL(InternalErrorException, kBadDefinition);
  // The braces evaluate left to right, so both ends have parsed as addresses before the prefix is
  // worked out from their texts.
  return {RequireAddress(ends[0]), RequireAddress(ends[1]),
          Utils::ConvertIpRangeToCIDRbits(std::string(ends[0]), std::string(ends[1]))};
}

Block ParseSubnet(const std::string& details) {
  const std::vector<std::string_view> halves = vosk::Split(details, '/');
  if (halves.size() != 2) TUNVEX_FAIL(InternalErrorException, kBadDefinition);
  const int prefix = boost::lexical_cast<int>(std::string(halves[1]));
  if (prefix < 0 || prefix > 32) TUNVEX_FAIL(InternalErrorException, kBadDefinition);
  const uint32_t address = RequireAddress(halves[0]);
  const uint32_t mask = vosk::PrefixMask(prefix);
  return {address & mask, address | ~mask, prefix};
}

Block ParseBlock(TUNVEX_OBJECT_TYPE type, const std::string& details) {
  if (type == TUNVEX_OBJECT_IPRANGE) return ParseRange(details);
  if (type == TUNVEX_OBJECT_SUBNET) return ParseSubnet(details);
  TUNVEX_THROW(InternalErrorException(kBadAddress), "%s",
               type == TUNVEX_OBJECT_FQDN ? "Unsupported object type" : "Wrong object type");
}

}  // namespace

PoolAddresses DerivePoolAddresses(TUNVEX_OBJECT_TYPE type, const std::string& details,
                                  bool openvpn) {
  const Block block = ParseBlock(type, details);
  const int64_t server = openvpn ? block.first : block.first + 1;
  const int64_t begin = server + 1;
  const int64_t end = block.last - 1;
  // Catches a block without room and a range whose ends are swapped: a /30 from .0 to .3 leaves
  // the client .2 alone, while a /31 gives begin .2 and end .0.
  if (begin > end || block.prefix == 0) TUNVEX_FAIL(InternalErrorException, kBadDefinition);
  return {.server_ip = vosk::FormatIPv4(server),
          .ip_begin = vosk::FormatIPv4(begin),
          .ip_end = vosk::FormatIPv4(end),
          .netmask = vosk::FormatIPv4(vosk::PrefixMask(block.prefix)),
          .cidr = Utils::GenCIDR(vosk::FormatIPv4(block.first), block.prefix)};
}

}  // namespace VOSK::Tunvex
