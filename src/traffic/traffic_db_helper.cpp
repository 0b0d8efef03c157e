#include "traffic/traffic_db_helper.h"

#include <algorithm>
#include <optional>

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

// A policy is stored only for a service that the name table knows: it would otherwise apply to
// every other service that it does not know. One stored so before can still be deleted.
std::vector<PolicyStore::Entry> EntriesOf(const std::vector<TrafficPolicy>& policies,
                                          bool storing) {
  std::vector<PolicyStore::Entry> entries;
  for (const TrafficPolicy& policy : policies) {
    const TUNVEX_VPN_TYPE service = Utils::StringToServiceType(policy.service);
    const bool valid = policy.IsValid() && (!storing || service != TUNVEX_VPN_UNKNOWN);
    const auto values = [&policy, service](const Database& db) {
      return db.Compose("?, ?", service, policy.speed_limit);
    };
    entries.push_back({valid, policy.ti_id, policy.policy_name, policy.targets, values});
  }
  return entries;
}

// A service that the name table does not know has no policies of its own.
int OwnPolicies(const std::string& service) {
  const TUNVEX_VPN_TYPE type = Utils::StringToServiceType(service);
  return type == TUNVEX_VPN_UNKNOWN ? TUNVEX_VPN_ALL : type;
}

}  // namespace

void TrafficDbHelper::ListTrafficPolicy(std::vector<TrafficPolicy>& out) {
  FetchTrafficPolicy(PolicyStore(kSpeedLimits).List(), out);
}

void TrafficDbHelper::AddTrafficPolicy(const std::vector<TrafficPolicy>& policies) {
  PolicyStore(kSpeedLimits).Add(EntriesOf(policies, true));
}

void TrafficDbHelper::DelTrafficPolicy(const std::vector<TrafficPolicy>& policies) {
  PolicyStore(kSpeedLimits).Delete(EntriesOf(policies, false));
}

void TrafficDbHelper::GetUserSpeedLimit(const std::string& user, const std::string& service,
                                        uint32_t& limit) {
  const Sql on_service = {
      vosk::Format("AND pid IN (%d, %d)", TUNVEX_VPN_ALL, OwnPolicies(service))};
  const DbResult rows =
      PolicyStore(kSpeedLimits).SelectFor(user, {"min(speed_limit) AS speed_limit"}, on_service);
  limit = rows.First().Number<uint32_t>("speed_limit");
}

void TrafficDbHelper::GetUsersSpeedLimits(const std::set<UserService>& wanted,
                                          const Utils::KnownUsers& users,
                                          std::map<UserService, uint32_t>& limits) {
  struct Policy {
    int service;
    uint32_t limit;
  };
  std::multimap<std::pair<TUNVEX_UG_TYPE, unsigned>, Policy> by_account;
  for (const DbRow& row : PolicyStore(kSpeedLimits).ListTargets({"pid, speed_limit"})) {
    const auto type = row.Number<TUNVEX_UG_TYPE>("type");
    by_account.emplace(std::pair(type, type == TUNVEX_UG_ALL ? 0 : row.Number<unsigned>("id")),
                       Policy{row.Number<int>("pid"), row.Number<uint32_t>("speed_limit")});
  }

  std::map<UserService, uint32_t> found;
  for (const auto& [user, service] : wanted) {
    std::optional<uint32_t> smallest;
    if (!PolicyStore::IsExempt(user)) {
      // One whom the system does not know is left to its own question, which tells why.
      const auto known = users.find(user);
      if (known == users.end()) continue;
      std::vector<std::pair<TUNVEX_UG_TYPE, unsigned>> accounts = {{TUNVEX_UG_ALL, 0}};
      accounts.emplace_back(TUNVEX_UG_USER, known->second.uid);
      for (const gid_t gid : known->second.groups) accounts.emplace_back(TUNVEX_UG_GROUP, gid);
      const int own = OwnPolicies(service);
      for (const auto& account : accounts) {
        const auto [first, last] = by_account.equal_range(account);
        for (auto policy = first; policy != last; ++policy) {
          if (policy->second.service != TUNVEX_VPN_ALL && policy->second.service != own) continue;
          smallest = std::min(smallest.value_or(policy->second.limit), policy->second.limit);
        }
      }
    }
    found[{user, service}] = smallest.value_or(0);
  }
  limits = std::move(found);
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
