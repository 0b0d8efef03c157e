#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "include/enum_utilities.h"
#include "tc/tc_machine_control.h"

// The shapes of the two traffic-control tables.
namespace VOSK::Tunvex {

// A service's mark is this plus its TUNVEX_VPN_TYPE. Users' marks follow the last of them.
inline constexpr int kServiceMarkBase = 500;
inline constexpr int kLastServiceMark = kServiceMarkBase + TUNVEX_VPN_RDP;

// The services that have a class, in the order of an interface's rules.
inline constexpr TUNVEX_VPN_TYPE kShapedServices[] = {
    TUNVEX_VPN_PPTP, TUNVEX_VPN_L2TP,      TUNVEX_VPN_OPENVPN, TUNVEX_VPN_SSL,
    TUNVEX_VPN_SSTP, TUNVEX_VPN_WEBPORTAL, TUNVEX_VPN_RDP};

// These clients have no tunnel address, and so no firewall rules.
constexpr bool MarksOwnSockets(TUNVEX_VPN_TYPE service) {
  return service == TUNVEX_VPN_WEBPORTAL || service == TUNVEX_VPN_RDP;
}

// Whom a user's mark was handed to.
struct MarkOwner {
  uint32_t uid = 0;
  std::string address;  // or the key of a connection whose service marks its own sockets
  VPNTranType direction = VPN_TRAN_UPLOAD;
  TUNVEX_VPN_TYPE service = TUNVEX_VPN_UNKNOWN;
};

Json::Value ToMarkEntry(const MarkOwner& owner);
// Nothing for a service's entry.
std::optional<MarkOwner> OwnerOf(const Json::Value& mark_entry);

Json::Value ServiceRule(int mark, uint32_t maximum);
Json::Value UserRule(int mark, int parent, uint32_t limit);

// Whether a document is safe to work on and to install.
bool IsRuleTable(const Json::Value& document);
bool IsMarkTable(const Json::Value& document);

}  // namespace VOSK::Tunvex
