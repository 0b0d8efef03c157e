#pragma once

#include "include/enum_utilities.h"

namespace VOSK::Tunvex {

struct ServiceSection {
  TUNVEX_VPN_TYPE type;
  const char* section;
};

// The five remote-access services, with their sections of the settings file.
inline constexpr ServiceSection kServiceSections[] = {
    {TUNVEX_VPN_L2TP, "l2tp"},  {TUNVEX_VPN_OPENVPN, "openvpn"}, {TUNVEX_VPN_PPTP, "pptp"},
    {TUNVEX_VPN_SSL, "sslvpn"}, {TUNVEX_VPN_SSTP, "sstp"},
};

}  // namespace VOSK::Tunvex
