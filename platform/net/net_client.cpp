#include "platform/net/net_client.h"

#include <algorithm>

#include <json/reader.h>

#include "platform/base/file.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "platform/core/process.h"

namespace vosk::net::dbus {
namespace {

// The interfaces of a route's next hops; never empty.
using Route = std::vector<std::string>;

std::optional<Json::Value> ListDefaultRoutes() {
  const char* const argv[] = {"/sbin/ip", "-json", "-4", "route", "show", "default"};
  const ProgramRun ip = RunWithin(kListingLimit, argv, ProgramStreams::kRead);
  Json::Value routes;
  if (ip.status < 0 || !Json::Reader().parse(ip.output, routes)) return std::nullopt;
  return routes;
}

// The kernel lists routes by rising metric, so the first is the one in use.
std::optional<std::vector<Route>> DefaultRoutes() {
  const std::optional<Json::Value> listing = ListDefaultRoutes();
  if (!listing) return std::nullopt;
  std::vector<Route> routes;
  for (const Json::Value& entry : *listing) {
    Route route;
    if (entry.isMember("dev")) route.push_back(entry["dev"].asString());
    for (const Json::Value& hop : entry["nexthops"]) route.push_back(hop["dev"].asString());
    if (!route.empty()) routes.push_back(route);
  }
  return routes;
}

}  // namespace

int NetClient::GetGatewayListData(const Json::Value& request, Json::Value& reply) const {
  const auto routes = DefaultRoutes();
  if (!routes || request["type"] != "GTYPE_V4") return -1;
  reply = Json::arrayValue;
  for (const Route& route : *routes) {
    for (const std::string& name : route) reply.append(Json::objectValue)["ifname"] = name;
  }
  return 0;
}

int NetClient::GetLoadBalanceData(Json::Value& reply) const {
  const auto routes = DefaultRoutes();
  if (!routes) return -1;
  reply = Json::objectValue;
  if (!routes->empty() && routes->front().size() > 1) {
    reply["lb_route_ifnames"] = Join(routes->front(), "/");
  }
  return 0;
}

int NetClient::GetConnectionStatus(Json::Value& reply) const {
  const auto routes = DefaultRoutes();
  if (!routes) return -1;
  reply = Json::objectValue;
  if (!routes->empty()) reply["ipv4"]["ifname"] = routes->front().front();
  return 0;
}

}  // namespace vosk::net::dbus

std::string vosk::net::utils::GetDefaultRoute() {
  const auto routes = dbus::DefaultRoutes();
  return routes && !routes->empty() ? routes->front().front() : "";
}
