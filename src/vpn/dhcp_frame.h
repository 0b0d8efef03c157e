#pragma once

#include <net/ethernet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "include/enum_utilities.h"
#include "utils/byte_reader.h"

// DHCP messages as whole Ethernet frames. Addresses are in host byte order.
namespace VOSK::Tunvex {

using MacAddress = std::array<uint8_t, ETH_ALEN>;

// The two ends of an exchange.
struct DhcpPeers {
  uint32_t client_ip = 0;
  uint32_t server_ip = 0;
  MacAddress mac = {};
  MacAddress server_mac = {};  // for a RENEW, the one message that is not broadcast
};

struct DhcpReply {
  TUNVEX_DHCP_TYPE type = TUNVEX_DHCP_OFFER;
  uint32_t source_ip = 0;
  uint32_t client_ip = 0;
  MacAddress mac = {};
  std::optional<uint32_t> lease_time;
  std::optional<uint32_t> router;  // the first one
};

// A DISCOVER, REQUEST, RELEASE, RENEW or REBIND.
[[nodiscard]] std::vector<uint8_t> BuildDhcpFrame(TUNVEX_DHCP_TYPE type, const DhcpPeers& peers);

// Nothing for a frame that is no OFFER or ACK. Options count up to the first that is cut short.
[[nodiscard]] std::optional<DhcpReply> ParseDhcpReply(Bytes frame);

}  // namespace VOSK::Tunvex
