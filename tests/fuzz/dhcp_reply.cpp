/*
 * Checks that whatever frame the parser accepts as a reply is an offer or an acknowledgement.
 */
#include "fuzz.h"
#include "vpn/dhcp_frame.h"

using namespace VOSK::Tunvex;

void Fuzz(std::string_view input) {
  const auto reply = ParseDhcpReply({reinterpret_cast<const uint8_t*>(input.data()), input.size()});
  if (reply) CHECK(reply->type == TUNVEX_DHCP_OFFER || reply->type == TUNVEX_DHCP_ACK);
}
