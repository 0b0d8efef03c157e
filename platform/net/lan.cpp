#include "platform/net/lan.h"

#include <arpa/inet.h>

#include <bit>
#include <stdexcept>

#include "platform/net/interface.h"

namespace vosk::net {

std::map<std::string, LAN_CONFIG> Lan::List() const {
  std::map<std::string, LAN_CONFIG> all;
  for (const VKLIB_NET_INTERFACE& lan : RequireInterfaces()) {
    if (lan.role != VKLIB_NET_ROLE::kLan) continue;
    LAN_CONFIG& config = all[lan.name];
    config.name = lan.label;
    if (VOSK_NET_IF_INFO info{}; VOSKNetIFGetInfo(lan.name, &info) == 0) {
      config.address = info.ip;
      config.prefix_length = std::popcount(inet_addr(info.mask));
    }
  }
  return all;
}

LAN_CONFIG Lan::Get(const std::string& interface) const {
  const std::map<std::string, LAN_CONFIG> all = List();
  const auto found = all.find(interface);
  if (found == all.end()) throw std::runtime_error("No such LAN: " + interface);
  return found->second;
}

}  // namespace vosk::net
