#pragma once

#include <string>
#include <string_view>

#include "include/paths.h"

// The names that the site-to-site sources share.
namespace VOSK::Tunvex {

inline constexpr char kSitesDirectory[] = TUNVEX_ETC "/s2s/";
inline constexpr char kSitesFile[] = TUNVEX_ETC "/s2s/sites.conf";

// Before a service id, for a link whose interface may change from one dial-up to the next.
inline constexpr std::string_view kPppoePrefix = "pppoe";

inline std::string TunnelFileOf(int site_id) {
  return kSitesDirectory + ("ipsec_tunnel" + std::to_string(site_id)) + ".conf";
}

inline std::string SecretsFileOf(int site_id) {
  return kSitesDirectory + ("ipsec_tunnel" + std::to_string(site_id)) + ".secrets";
}

}  // namespace VOSK::Tunvex
