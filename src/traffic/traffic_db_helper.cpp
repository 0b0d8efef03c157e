#include "traffic/traffic_db_helper.h"

#include "platform/base/text.h"
#include "traffic/policy_store.h"

namespace VOSK::Tunvex {
namespace {

constexpr PolicyKind kSpeedLimits = {
    .info_table = "traffic_info",
    .target_table = "traffic_target",
    .id_column = "ti_id",
    .value_columns = "pid, speed_limit",
    .invalid = "Invalid traffic policy, skip it.",
    .list_failed = "Failed to list traffic policy",
    .add_failed = "Failed to add traffic policy",
    .del_failed = "Failed to del traffic policy",
    .lookup_failed = "Failed to get user speed limit",
};

std::vector<PolicyStore::Entry> EntriesOf(const std::vector<TrafficPolicy>& policies) {
  std::vector<PolicyStore::Entry> entries;
  for (const TrafficPolicy& policy : policies) {
    const auto values = [&policy](const Database& db) {
      return db.Compose("?, ?", Utils::StringToServiceType(policy.service), policy.speed_limit);
    };
    entries.push_back({policy.IsValid(), policy.ti_id, policy.policy_name, policy.targets, values});
  }
  return entries;
}

}  // namespace

void TrafficDbHelper::ListTrafficPolicy(std::vector<TrafficPolicy>& out) {
  FetchTrafficPolicy(PolicyStore(kSpeedLimits).List(), out);
}

void TrafficDbHelper::AddTrafficPolicy(const std::vector<TrafficPolicy>& policies) {
  PolicyStore(kSpeedLimits).Add(EntriesOf(policies));
}

void TrafficDbHelper::DelTrafficPolicy(const std::vector<TrafficPolicy>& policies) {
  PolicyStore(kSpeedLimits).Delete(EntriesOf(policies));
}

void TrafficDbHelper::GetUserSpeedLimit(const std::string& user, const std::string& service,
                                        uint32_t& limit) {
  const Sql on_service = {
      vosk::Format("AND pid IN (%d, %d)", TUNVEX_VPN_ALL, Utils::StringToServiceType(service))};
  const DbResult rows =
      PolicyStore(kSpeedLimits).SelectFor(user, {"min(speed_limit) AS speed_limit"}, on_service);
  limit = rows.First().Number<uint32_t>("speed_limit");
}

void TrafficDbHelper::FetchTrafficPolicy(const DbResult& rows, std::vector<TrafficPolicy>& out) {
  out.clear();
  for (const DbRow& row : rows) {
    TrafficPolicy& policy = out.emplace_back();
    policy.ti_id = row.Number<uint32_t>("ti_id");
    policy.policy_name = row.Text("policy_name");
    policy.service = EnumMap<TUNVEX_VPN_TYPE>::ToName(row.Number<TUNVEX_VPN_TYPE>("pid"));
    policy.speed_limit = row.Number<uint32_t>("speed_limit");
    Utils::TransTargets(row.Text("targets"), policy.targets);
  }
}

}  // namespace VOSK::Tunvex
