#pragma once

#include <string>

#include <json/value.h>

namespace vosk::net::dbus {

// The device's IPv4 uplinks, as the kernel's default routes show them. Each call answers 0, or a
// negative number when the routes cannot be read.
class NetClient {
 public:
  // For {"type": "GTYPE_V4"}: an array with one {"ifname": ...} for each gateway.
  int GetGatewayListData(const Json::Value& request, Json::Value& reply) const;
  // {"lb_route_ifnames": "eth0/eth1"} when the best default route has several next hops.
  int GetLoadBalanceData(Json::Value& reply) const;
  // {"ipv4": {"ifname": ...}} when there is a default route.
  int GetConnectionStatus(Json::Value& reply) const;
};

}  // namespace vosk::net::dbus

namespace vosk::net::utils {

// The interface of the IPv4 default route that is in use. Empty when there is none.
std::string GetDefaultRoute();

}  // namespace vosk::net::utils
