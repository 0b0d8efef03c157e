#include "utils/user_data_collector.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "include/exception.h"
#include "include/log.h"
#include "utils/applications.h"
#include "utils/clock.h"
#include "utils/usage_counters.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kApiVersion = 1;
constexpr uint32_t kOverviewSeconds = 300 * 24 * 3600;
constexpr char kEveryone[] = "group/users";

struct Service {
  const char* name;
  TUNVEX_VPN_TYPE type;
  const char* application = ApplicationOf(type);
};

constexpr Service kServices[] = {
    {"pptp", TUNVEX_VPN_PPTP},
    {"l2tp", TUNVEX_VPN_L2TP},
    {"openvpn", TUNVEX_VPN_OPENVPN},
    {"sslvpn", TUNVEX_VPN_SSL},
    {"sstp", TUNVEX_VPN_SSTP},
    {"webportal", TUNVEX_VPN_WEBPORTAL, "VOSK.QDS.Tunvex.WebPortal"},
};

struct Section {
  const char* name;
  int (UserDataCollector::*collect)(Json::Value&) const;
};

constexpr Section kSections[] = {
    {"app_priv", &UserDataCollector::CollectAppPriv},
    {"object", &UserDataCollector::CollectObject},
    {"log", &UserDataCollector::CollectLog},
    {"service", &UserDataCollector::CollectService},
    {"overview", &UserDataCollector::CollectOverview},
    {"webportalui", &UserDataCollector::CollectWebPortalUi},
    {"connectivity", &UserDataCollector::CollectConnectivity},
    {"site2site", &UserDataCollector::CollectSite2Site},
};

// The "data" of the API's answer.
std::optional<const Json::Value> Ask(const char* api,
                                     const Json::Value& params = Json::objectValue) {
  Json::Value response;
  if (Utils::ExecAPI(response, api, kApiVersion, "get", params) >= 0) return response["data"];
  TUNVEX_ERROR("Failed to exec API");
  return std::nullopt;
}

void Copy(const Json::Value& from, std::initializer_list<const char*> keys, Json::Value& to) {
  for (const char* key : keys) to[key] = from[key];
}

void ReadPort(const Json::Value& data, Json::Value& out) {
  out["use_443_port"] = data["port"].asInt() == Utils::kHttpsPort;
}

void ReadServer(const Json::Value& data, Json::Value& out) {
  Copy(data, {"enable", "deny_duplicate_login"}, out);
}

void ReadSstp(const Json::Value& data, Json::Value& out) {
  ReadServer(data, out);
  ReadPort(data, out);
}

void ReadSslVpn(const Json::Value& data, Json::Value& out) {
  ReadSstp(data, out);
  Copy(data, {"secure", "encryption", "authentication"}, out);
}

void ReadWebPortal(const Json::Value& data, Json::Value& out) { Copy(data, {"enable"}, out); }

void ReadPortals(const Json::Value& data, Json::Value& out) {
  Json::UInt aliases = 0;
  for (const Json::Value& portal : data["portals"]) aliases += portal["alias"].asBool() ? 1 : 0;
  out["portal_size"] = data["portals"].size();
  out["alias_size"] = aliases;
  ReadPort(data, out);
}

struct ServiceApi {
  const char* api;
  TUNVEX_VPN_TYPE type;
  void (*read)(const Json::Value& data, Json::Value& out);
};

constexpr ServiceApi kServiceApis[] = {
    {"VOSK.Tunvex.Service.PPTP", TUNVEX_VPN_PPTP, ReadServer},
    {"VOSK.Tunvex.Service.L2TP", TUNVEX_VPN_L2TP, ReadServer},
    {"VOSK.Tunvex.Service.OpenVPN", TUNVEX_VPN_OPENVPN, ReadServer},
    {"VOSK.Tunvex.Service.SSLVPN", TUNVEX_VPN_SSL, ReadSslVpn},
    {"VOSK.Tunvex.Service.SSTP", TUNVEX_VPN_SSTP, ReadSstp},
    {"VOSK.Tunvex.WebPortal", TUNVEX_VPN_WEBPORTAL, ReadWebPortal},
    {"VOSK.Tunvex.WebPortal.Default", TUNVEX_VPN_WEBPORTAL, ReadPortals},
};

struct Privileges {
  explicit Privileges(const Json::Value& entities) {
    for (const Json::Value& entity : entities) {
      const std::string type = entity["entity_type"].asString();
      const std::string holder = type + "/" + entity["name"].asString();
      if (type == "user") {
        ++users;
      } else if (holder != kEveryone) {
        continue;
      }
      for (const Json::Value& rule : entity["rules"]) {
        holders[rule["app_id"].asString()].insert(holder);
      }
    }
  }

  int users = 0;
  std::map<std::string, std::set<std::string>> holders;  // by application
};

// One service's course over the overview's data points.
struct Usage {
  void Add(const Json::Value& point) {
    max_users = std::max(max_users, point["connected"].asUInt());
    received += point["received"].asUInt64();
    sent += point["sent"].asUInt64();
  }

  void WriteTo(Json::Value& out) const {
    out["max_users"] = max_users;
    out["received"] = received;
    out["sent"] = sent;
  }

  Json::UInt max_users = 0;
  Json::UInt64 received = 0;
  Json::UInt64 sent = 0;
};

Json::Value OverviewRange() {
  const time_t now = Clock::Get().Now();
  Json::Value range;
  range["time_to"] = std::to_string(now);
  range["time_from"] = std::to_string(static_cast<uint32_t>(now) - kOverviewSeconds);
  return range;
}

template <class Matches>
std::string NameOfService(Matches matches) {
  const Service* found = std::find_if(std::begin(kServices), std::end(kServices), matches);
  if (found == std::end(kServices)) TUNVEX_FAIL(InternalErrorException, "Unknown type");
  return found->name;
}

}  // namespace

Json::Value& UserDataCollector::GetUserData() {
  for (const auto& [name, collect] : kSections) {
    if ((this->*collect)(document_[name]) < 0) TUNVEX_ERROR("Failed to collect %s", name);
  }
  return document_;
}

int UserDataCollector::CollectAppPriv(Json::Value& out) const {
  Json::Value params;
  params["ug_type"] = "all";
  const auto data = Ask("VOSK.Tunvex.AppPriv", params);
  if (!data) return -1;

  Privileges privileges((*data)["data"]);
  for (const Service& service : kServices) {
    const std::set<std::string>& holders = privileges.holders[service.application];
    const bool everyone = holders.contains(kEveryone);
    out[service.name]["enable_for_all_users"] = everyone;
    // One more than the users with a rule, and so never 0.
    out[service.name]["enabled_users_size"] =
        everyone ? privileges.users : static_cast<int>(holders.size()) + 1;
  }
  return 0;
}

int UserDataCollector::CollectObject(Json::Value& out) const {
  const auto data = Ask("VOSK.Tunvex.Object.Ippool");
  if (!data) return -1;
  out["object_size"] = (*data)["pools"].size();
  return 0;
}

int UserDataCollector::CollectLog(Json::Value& out) const {
  const auto data = Ask("VOSK.Tunvex.Log.Setting");
  if (!data) return -1;
  out["max_log_size"] = (*data)["max_log_size"].asDouble();
  AddCounters(kLogCounters, out);
  return 0;
}

int UserDataCollector::CollectService(Json::Value& out) const {
  for (const ServiceApi& service : kServiceApis) {
    const auto data = Ask(service.api);
    if (!data) return -1;
    service.read(*data, out[VpnTypeToApiType(service.type)]);
  }
  return 0;
}

int UserDataCollector::CollectOverview(Json::Value& out) const {
  const auto data = Ask("VOSK.Tunvex.Overview", OverviewRange());
  if (!data) return -1;

  std::map<TUNVEX_VPN_TYPE, Usage> usage;
  Json::UInt max_total = 0;
  for (const Json::Value& point : (*data)["data"]) {
    // Of each service's maximum so far, not of its users at this point.
    Json::UInt total = 0;
    for (const Service& service : kServices) {
      if (!point.isMember(service.name)) continue;
      usage[service.type].Add(point[service.name]);
      total += usage[service.type].max_users;
    }
    max_total = std::max(max_total, total);
  }
  for (const Service& service : kServices) usage[service.type].WriteTo(out[service.name]);
  out["max_total_users"] = max_total;
  return 0;
}

int UserDataCollector::CollectWebPortalUi(Json::Value& out) const {
  const auto data = Ask("VOSK.Tunvex.WebPortal.Favorite");
  if (!data) return -1;
  out["favorite_size"] = (*data)["portals"].size();
  AddCounters(kWebPortalUiCounters, out);
  return 0;
}

int UserDataCollector::CollectConnectivity(Json::Value& out) const {
  AddCounters(kConnectivityCounters, out);
  return 0;
}

int UserDataCollector::CollectSite2Site(Json::Value& out) const {
  const auto data = Ask("VOSK.Tunvex.Site2Site.IPsec");
  if (!data) return -1;
  out["sites"] = Json::arrayValue;
  for (const Json::Value& site : (*data)["sites"]) {
    Json::Value& summary = out["sites"].append(Json::objectValue);
    Copy(site, {"enable", "enable_nat", "phase1_setting", "phase2_setting"}, summary);
    for (const char* list : {"local_lan", "remote_lan"}) summary[list] = site[list].size();
  }
  return 0;
}

std::string UserDataCollector::AppPrivTypeToApiType(const std::string& application) const {
  return NameOfService([&](const Service& service) { return service.application == application; });
}

std::string UserDataCollector::VpnTypeToApiType(const TUNVEX_VPN_TYPE& type) const {
  return NameOfService([&](const Service& service) { return service.type == type; });
}

void UserDataCollector::AddCounters(std::span<const char* const> keys, Json::Value& out) const {
  const int32_t month = counters_.GetNowYearMonth();
  for (const char* key : keys) out[key] = counters_.GetCounterValue(key, month);
}

}  // namespace VOSK::Tunvex
