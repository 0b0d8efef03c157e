#pragma once

#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/interface.h"

// Addresses of interfaces, PPPoE links and name resolution. A negative result is a failure.

struct VOSK_NET_IF_INFO {
  char ip[INET_ADDRSTRLEN];
  char mask[INET_ADDRSTRLEN];
};

// The interface's first IPv4 address. Having none is a failure.
int VOSKNetIFGetInfo(const char* name, VOSK_NET_IF_INFO* info);

struct VOSK_NET_CARD {
  char name[IFNAMSIZ];
  VOSK_NET_IF_INFO address;  // empty texts when it has none
};

// The number of interfaces of a kind of list, such as VKLIB_NET_WIRED.
int VOSKNetEnumCard(int kind);
// One of the wired interfaces: 1, or 0 when there are not that many.
int VOSKNetGetCard1(int index, VOSK_NET_CARD* card);

std::vector<int> VOSKPPPoEServIds();
int VOSKPPPoEIntfGet(char* name, int size, int service_id);
// Fails while the link is down. Both buffers hold `size` bytes.
int VOSKPPPoEGetNetInfo(char* ip, char* mask, int size, int service_id);
// 0 for an interface that is no PPPoE link.
int VOSKPPPoEInterfaceToServiceID(const char* name);

// The system's first IPv4 name server that another host could use too; empty when there is none.
int VOSKNetDNSGet(char* buffer, int size);

struct VOSK_NET_HOST_ADDRESS {
  char text[INET6_ADDRSTRLEN];
  int family;
};

// The number of records filled.
int VOSKNetLookupIP(const char* host, VOSK_NET_HOST_ADDRESS* records, int capacity);

namespace vosk::net {

// The device's interfaces, in the order of the settings file. Throws std::runtime_error when that
// cannot be read.
std::vector<VKLIB_NET_INTERFACE> RequireInterfaces();
// Those of one role, and none when the file cannot be read.
std::vector<VKLIB_NET_INTERFACE> InterfacesWithRole(VKLIB_NET_ROLE role);

}  // namespace vosk::net

namespace vosk::net::utils {

struct IPAddress {
  // Each address with its prefix length, the primary one first. Empty for an unknown interface.
  static std::vector<std::pair<std::string, int>> GetIPv4Address(const std::string& interface);
};

}  // namespace vosk::net::utils
