#include <algorithm>

#include "remotedesktop/conn_info.h"
#include "remotedesktop/host_lookup.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "tc/tc.h"
#include "traffic/block_address.h"
#include "utils/first_failure.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

void TC::SetBlockedAddressRule(const std::string& user, const std::string& address, bool add) {
  // The firewall is asked, not the policies: they may have changed since the rules were made, and a
  // rule that stayed would serve the address's next holder.
  if (!add) return controller_->ClearBlockIptableRule(address);

  std::vector<std::string> blocked;
  repository_->GetUserBlockAddressList(user, blocked);
  FirstFailure failure;
  for (const std::string& target : blocked) {
    for (const std::string& network : BlockedNetworks(target)) {
      failure.Try([&] { controller_->AddBlockIptableRule(address, network); });
    }
  }
  failure.Rethrow();
}

void TC::AddUserBlockedAddressRule(const std::string& user, const std::string& address) {
  SetBlockedAddressRule(user, address, true);
}

void TC::DelUserBlockedAddressRule(const std::string& user, const std::string& address) {
  SetBlockedAddressRule(user, address, false);
}

// The firewall's blocks are replaced in one step, so that no blocked address is reachable
// meanwhile: the names are resolved first, and go in with the addresses.
void TC::RebuildBlockedAddressRule() {
  // First, so that a database that fails leaves the blocks in force.
  std::vector<CntDbHelper::Conf> online;
  repository_->ListOnlineUser(online);
  // The firewall's rules come first: a gateway that hangs must not delay them.
  const auto sessions =
      std::stable_partition(online.begin(), online.end(), [](const CntDbHelper::Conf& connection) {
        return !MarksOwnSockets(Utils::StringToServiceType(connection.protocol));
      });

  FirstFailure failure;
  std::vector<ClientBlock> blocks;
  Resolved resolved;
  for (auto client = online.begin(); client != sessions; ++client) {
    failure.Try([&] { GatherBlocks(*client, resolved, blocks); });
  }
  failure.Try([&] { controller_->ReplaceBlockIptableRule(blocks); });
  for (auto session = sessions; session != online.end(); ++session) {
    failure.Try([&] { KickIfBlocked(*session); });
  }
  controller_->WebPortalRebuildBlockList();
  failure.Rethrow();
}

void TC::GatherBlocks(const CntDbHelper::Conf& connection, Resolved& resolved,
                      std::vector<ClientBlock>& blocks) {
  std::vector<std::string> blocked;
  repository_->GetUserBlockAddressList(connection.username, blocked);
  for (const std::string& target : blocked) {
    auto networks = resolved.find(target);
    if (networks == resolved.end()) {
      networks = resolved.emplace(target, BlockedNetworks(target)).first;
    }
    for (const std::string& network : networks->second) {
      blocks.push_back({connection.signature, network});
    }
  }
}

void TC::KickIfBlocked(const CntDbHelper::Conf& session) {
  if (Utils::StringToServiceType(session.protocol) != TUNVEX_VPN_RDP) return;
  std::vector<std::string> blocked;
  repository_->GetUserBlockAddressList(session.username, blocked);
  const std::string host = RemoteDesktopSignature::Parse(session.signature).hostname;
  if (!IsBlockedHost(host, blocked, Clock::Get().Steady() + kBlockLookupTimeout)) return;
  RemoteDesktopHandler::SendKickConnection(session.signature, session.username);
}

}  // namespace VOSK::Tunvex
