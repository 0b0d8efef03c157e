#pragma once

#include <string>

#include "include/enum_utilities.h"

namespace VOSK::Tunvex {

// What follows from a pool's definition. Addresses are dotted text.
struct PoolAddresses {
  std::string server_ip;
  std::string ip_begin;  // the clients' range
  std::string ip_end;
  std::string netmask;
  std::string cidr;
};

// Reads "10.1.0.10 - 10.1.0.20" or "192.168.10.0/24". The first and the last address stay unused,
// and the server takes the second; for OpenVPN, which is given the network and picks its own
// address, `server_ip` is the first.
//
// Throws InternalErrorException for a definition that is malformed or has no room for a client, and
// boost::bad_lexical_cast for a prefix that is no number.
PoolAddresses DerivePoolAddresses(TUNVEX_OBJECT_TYPE type, const std::string& details,
                                  bool openvpn);

}  // namespace VOSK::Tunvex
