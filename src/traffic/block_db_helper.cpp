#include "traffic/block_db_helper.h"

#include "include/exception.h"
#include "include/log.h"
#include "traffic/block_address.h"
#include "traffic/policy_store.h"

namespace VOSK::Tunvex {
namespace {

constexpr PolicyKind kBlocks = {
    .info_table = "block_address_info",
    .target_table = "block_address_target",
    .id_column = "bai_id",
    .value_columns = "block_address",
    .invalid = "Invalid blocked address policy, skip it.",
    .list_failed = "Failed to list blocked address policy",
    .add_failed = "Failed to add blocked address policy",
    .del_failed = "Failed to del blocked address policy",
    .lookup_failed = "Failed to get user blocked address list",
};

std::vector<PolicyStore::Entry> EntriesOf(const std::vector<BlockPolicy>& policies) {
  std::vector<PolicyStore::Entry> entries;
  for (const BlockPolicy& policy : policies) {
    entries.push_back(
        {policy.IsValid(), policy.bai_id, policy.policy_name, policy.targets,
         [&policy](const Database& db) { return db.Compose("?", policy.block_address); }});
  }
  return entries;
}

}  // namespace

void BlockDbHelper::ListBlockPolicy(std::vector<BlockPolicy>& out) {
  FetchBlockPolicy(PolicyStore(kBlocks).List(), out);
}

// The firewall and the gateway take the address as it is stored: nothing else may go in.
void BlockDbHelper::AddBlockPolicy(const std::vector<BlockPolicy>& policies) {
  for (const BlockPolicy& policy : policies) {
    if (!policy.IsValid() || IsBlockAddress(policy.block_address)) continue;
    TUNVEX_THROW(TunvexException("Invalid blocked address"), "Invalid blocked address [%s]",
                 policy.block_address.c_str());
  }
  PolicyStore(kBlocks).Add(EntriesOf(policies));
}

void BlockDbHelper::DelBlockPolicy(const std::vector<BlockPolicy>& policies) {
  PolicyStore(kBlocks).Delete(EntriesOf(policies));
}

void BlockDbHelper::GetUserBlockAddressList(const std::string& user,
                                            std::vector<std::string>& out) {
  const DbResult rows =
      PolicyStore(kBlocks).SelectFor(user, {"block_address"}, {"GROUP BY block_address"});
  out.clear();
  for (const DbRow& row : rows) out.push_back(row.Text("block_address"));
}

void BlockDbHelper::FetchBlockPolicy(const DbResult& rows, std::vector<BlockPolicy>& out) {
  out.clear();
  for (const DbRow& row : rows) {
    BlockPolicy& policy = out.emplace_back();
    policy.bai_id = row.Number<uint32_t>("bai_id");
    policy.policy_name = row.Text("policy_name");
    policy.block_address = row.Text("block_address");
    Utils::TransTargets(row.Text("targets"), policy.targets);
  }
}

}  // namespace VOSK::Tunvex
