#include <algorithm>

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/conn_info.h"
#include "remotedesktop/host_lookup.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "tc/tc.h"
#include "tc/tc_client.h"
#include "traffic/block_address.h"
#include "utils/first_failure.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

// How long a rebuild of the blocks waits for a name that has no address yet: long enough for a name
// server that answers, slowly, from across the WAN; short against the client's own time-out of a
// login queued behind the rebuild.
constexpr Clock::Duration kNameLookupBound{3000};

}  // namespace

// Asked for as the timers ask, through the daemon's socket.
void TC::AskForTheBlocks() noexcept {
  try {
    AskTcServer(MakeTcRequest(TC_REBUILD_BLOCK_ADDRESS), "TC Rebuild Block Address Failed!");
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to rebuild the blocks with a name's new addresses: %s", error.what());
  }
}

void TC::SetBlockedAddressRule(const std::string& user, const std::string& address, bool add) {
  // The firewall is asked, not the policies: they may have changed since the rules were made, and a
  // rule that stayed would serve the address's next holder.
  if (!add) return controller_->ClearBlockIptableRule(address);

  std::vector<std::string> blocked;
  repository_->GetUserBlockAddressList(user, blocked);
  FirstFailure failure;
  for (const auto& [target, networks] : names_.NetworksOf(blocked, Clock::Get().Steady())) {
    for (const std::string& network : networks) {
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
  const std::vector<ClientBlock> blocks = GatherBlocks(online.cbegin(), sessions, failure);
  failure.Try([&] { controller_->ReplaceBlockIptableRule(blocks); });
  const Clock::TimePoint deadline = Clock::Get().Steady() + kBlockLookupTimeout;
  for (auto session = sessions; session != online.end(); ++session) {
    failure.Try([&] { KickIfBlocked(*session, deadline); });
  }
  controller_->WebPortalRebuildBlockList();
  failure.Rethrow();
}

std::vector<ClientBlock> TC::GatherBlocks(std::vector<CntDbHelper::Conf>::const_iterator first,
                                          std::vector<CntDbHelper::Conf>::const_iterator last,
                                          FirstFailure& failure) {
  std::vector<std::pair<std::string, std::vector<std::string>>> clients;
  std::vector<std::string> targets;
  for (auto client = first; client != last; ++client) {
    failure.Try([&] {
      std::vector<std::string> blocked;
      repository_->GetUserBlockAddressList(client->username, blocked);
      targets.insert(targets.end(), blocked.begin(), blocked.end());
      clients.emplace_back(client->signature, std::move(blocked));
    });
  }
  const auto networks = names_.NetworksOf(targets, Clock::Get().Steady() + kNameLookupBound);
  std::vector<ClientBlock> blocks;
  for (const auto& [address, blocked] : clients) {
    for (const std::string& target : blocked) {
      for (const std::string& network : networks.at(target)) blocks.push_back({address, network});
    }
  }
  return blocks;
}

void TC::KickIfBlocked(const CntDbHelper::Conf& session, Clock::TimePoint deadline) {
  if (Utils::StringToServiceType(session.protocol) != TUNVEX_VPN_RDP) return;
  std::vector<std::string> blocked;
  repository_->GetUserBlockAddressList(session.username, blocked);
  const std::string host = RemoteDesktopSignature::Parse(session.signature).hostname;
  if (!IsBlockedHost(host, blocked, deadline)) return;
  RemoteDesktopHandler::SendKickConnection(session.signature, session.username);
}

}  // namespace VOSK::Tunvex
