#pragma once

#include <memory>

#include "include/enum_utilities.h"
#include "vpn/server_base.h"

namespace VOSK::Tunvex {

// One of the five remote-access services, with its settings loaded. Throws InternalErrorException
// for any other type.
[[nodiscard]] std::unique_ptr<ServerBase> MakeServer(TUNVEX_VPN_TYPE type);

}  // namespace VOSK::Tunvex
