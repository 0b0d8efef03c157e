#pragma once

#include <string>

#include "include/enum_utilities.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

// The services that can be pointed at any pool. OpenVPN always has its own.
inline constexpr TUNVEX_VPN_TYPE kPooledServices[] = {TUNVEX_VPN_PPTP, TUNVEX_VPN_L2TP,
                                                      TUNVEX_VPN_SSL, TUNVEX_VPN_SSTP};

inline std::string PoolInterfaceOf(TUNVEX_VPN_TYPE service) {
  std::string interface;
  Utils::TypeToInterface(service, interface);
  return interface;
}

}  // namespace VOSK::Tunvex
