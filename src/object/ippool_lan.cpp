// The pools and the networks that the device already has: pools that mirror a LAN, and default
// subnets that keep clear of them all.

#include "include/exception.h"
#include "include/log.h"
#include "object/ippool.h"
#include "platform/base/ipv4.h"
#include "platform/net/dhcp_server.h"
#include "platform/net/lan.h"
#include "utils/utils.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex {
namespace {

using vosk::net::DhcpServer;

// Each stands for its network x.y.0.0/24.
constexpr const char* kDefaultPrefixes[] = {"172.21", "172.22", "172.23", "172.24", "172.25",
                                            "10.129", "10.130", "10.131", "10.132", "10.133"};

// Nothing, rather than an empty map, where the server cannot be asked: an empty map would read as
// a server without settings, and UpdateSystemDhcpConfig would rewrite the pools by it.
std::optional<std::map<std::string, DhcpServer::Conf4>> ListDhcpSettings() {
  try {
    return DhcpServer().List4();
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to get dhcpserver: %s", error.what());
    return std::nullopt;
  }
}

// The router and the range are taken from the DHCP server as they are, not counted from a block's
// ends as in DerivePoolAddresses.
PoolAddresses ServedAddresses(const DhcpServer::Conf4& dhcp, int prefix_length) {
  return {.server_ip = dhcp.router,
          .ip_begin = dhcp.range_start,
          .ip_end = dhcp.range_end,
          .netmask = vosk::FormatIPv4(vosk::PrefixMask(prefix_length)),
          .cidr = Utils::GenCIDR(dhcp.range_start, prefix_length)};
}

}  // namespace

int Ippool::AddSystemLanConfig(const std::string& interface, const std::string& name,
                               const std::string& type, const std::string& details,
                               bool enable_ip_assignment) {
  std::optional<int> id;
  Update([&] {
    id = LowestFreeId();
    // With no id free the result is -1, where AddConfig throws. Nothing here touches the system:
    // the pool is only stored and saved.
    if (!id) return;
    AsBaseException([&] {
      Store(*id, {interface, name, type, details, enable_ip_assignment},
            DerivePoolAddresses(EnumMap<TUNVEX_OBJECT_TYPE>::ToValue(type), details, false));
      SaveConfig();
    });
  });
  return id.value_or(-1);
}

void Ippool::DelSystemLanConfig(const std::string& interface) {
  Update([&] {
    const int id = GetIdByInterface(interface);
    if (id < 0) return;
    Drop(id);
  });
}

void Ippool::UpdateSystemDhcpConfig() {
  auto dhcp = ListDhcpSettings();
  if (!dhcp) return;
  for (const int id : TakenIds()) {
    const std::string interface = Get(id, "interface_id");
    if (IsVpnObject(interface)) continue;
    // Cleared first and set again by FollowLan where DHCP is on, so a LAN whose lookup fails
    // counts as not assigning.
    Set(id, "enable_ip_assignment", false);
    try {
      // The reserved ids are on no interface.
      if (!interface.empty()) FollowLan(id, interface, (*dhcp)[interface]);
    } catch (const std::exception& error) {
      TUNVEX_ERROR("Failed to get the iface: %s", error.what());
    }
  }
}

void Ippool::FollowLan(int id, const std::string& interface, const DhcpServer::Conf4& dhcp) {
  const vosk::net::LAN_CONFIG lan = vosk::net::DI<vosk::net::Lan>::Make()->Get(interface);
  const std::string network = Utils::GenCIDR(lan.address, lan.prefix_length);
  // With DHCP on, the whole entry is replaced, name and flag included; otherwise only the
  // addresses and details follow the LAN's network, and the flag stays as the caller cleared it.
  if (dhcp.enabled) {
    const PoolAddresses served = ServedAddresses(dhcp, lan.prefix_length);
    Store(id, {interface, lan.name, "subnet", served.cidr, true}, served);
  } else {
    GenerateRangeMask(std::to_string(id), TUNVEX_OBJECT_SUBNET, network);
    Set(id, "details", network);
  }
}

std::string Ippool::GetPrefixDefaultObjIP(std::string interface) {
  for (const char* prefix : kDefaultPrefixes) {
    try {
      if (!FindConflict(interface, std::string(prefix) + ".0.0", "255.255.255.0")) return prefix;
    } catch (const std::exception& error) {
      TUNVEX_ERROR("dhcp GetConflictNames fail: %s", error.what());
    }
  }
  return "";
}

void Ippool::SetUniqueDefaultObjIP() {
  MoveToFreeSubnet(kDefaultPool, kDefaultInterface, "10.0",
                   "NO DHCP range for default object can be used.");
  // Second, since the default pool's range is registered by then: if that took 172.21, this search
  // passes over it and can return 172.22.
  MoveToFreeSubnet(kOpenVPNPool, kOpenVPNInterface, "10.8",
                   "NO DHCP range for openvpn object can be used.");
  OpenVPNServer server;
  // Read after the move, which has rewritten it. The server is not restarted here, unlike in an
  // edit of the pool.
  server.server_ip = Get(kOpenVPNPool, "server_ip");
  server.MarkSet("server_ip");
  server.SaveConfig();
}

void Ippool::MoveToFreeSubnet(int id, const char* interface, const char* fallback,
                              const char* complaint) {
  std::string prefix = GetPrefixDefaultObjIP(interface);
  if (prefix.empty()) {
    TUNVEX_ERROR("%s", complaint);
    // Used although the search has not found it free, so that the pool still gets a definition.
    prefix = fallback;
  }
  const std::string network = prefix + ".0.0/24";
  Update([&] {
    GenerateRangeMask(std::to_string(id), TUNVEX_OBJECT_SUBNET, network);
    Set(id, "details", network);
    SaveConfig();
  });
  RegisterRange(id, interface);
}

}  // namespace VOSK::Tunvex
