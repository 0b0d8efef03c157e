#pragma once

#include "include/enum_utilities.h"

namespace VOSK::Tunvex {

// The name of a service's privilege on the device. Null for a service that has none.
constexpr const char* ApplicationOf(TUNVEX_VPN_TYPE type) {
  switch (type) {
    case TUNVEX_VPN_L2TP:
      return "VOSK.QDS.Tunvex.L2TP";
    case TUNVEX_VPN_OPENVPN:
      return "VOSK.QDS.Tunvex.OpenVPN";
    case TUNVEX_VPN_PPTP:
      return "VOSK.QDS.Tunvex.PPTP";
    case TUNVEX_VPN_SSL:
      return "VOSK.QDS.Tunvex.SSL";
    case TUNVEX_VPN_SSTP:
      return "VOSK.QDS.Tunvex.SSTP";
    case TUNVEX_VPN_RDP:
      return "VOSK.QDS.Tunvex.RDP";
    default:
      return nullptr;
  }
}

}  // namespace VOSK::Tunvex
