#include "platform/net/wan.h"

#include "platform/net/interface.h"

namespace vosk::net {

std::string Wan::GetIfName(int port) const {
  for (const VKLIB_NET_INTERFACE& entry : RequireInterfaces()) {
    if (entry.role == VKLIB_NET_ROLE::kWan && entry.number == port) return entry.name;
  }
  return "";
}

}  // namespace vosk::net
