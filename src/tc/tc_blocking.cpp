#include <algorithm>

#include "remotedesktop/conn_info.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "tc/tc.h"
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
    failure.Try([&] { controller_->AddBlockIptableRule(address, target); });
  }
  failure.Rethrow();
}

void TC::AddUserBlockedAddressRule(const std::string& user, const std::string& address) {
  SetBlockedAddressRule(user, address, true);
}

void TC::DelUserBlockedAddressRule(const std::string& user, const std::string& address) {
  SetBlockedAddressRule(user, address, false);
}

void TC::RebuildBlockedAddressRule() {
  // First, so that a database that fails leaves the blocks in force.
  std::vector<CntDbHelper::Conf> online;
  repository_->ListOnlineUser(online);
  // The firewall's rules come first: a gateway that hangs must not delay them.
  std::stable_partition(online.begin(), online.end(), [](const CntDbHelper::Conf& connection) {
    return !MarksOwnSockets(Utils::StringToServiceType(connection.protocol));
  });

  FirstFailure failure;
  failure.Try([&] { controller_->FlushBlockIptableRule(); });
  for (const CntDbHelper::Conf& connection : online)
    failure.Try([&] { EnforceBlocks(connection); });
  controller_->WebPortalRebuildBlockList();
  failure.Rethrow();
}

void TC::EnforceBlocks(const CntDbHelper::Conf& connection) {
  const TUNVEX_VPN_TYPE service = Utils::StringToServiceType(connection.protocol);
  if (!MarksOwnSockets(service)) {
    AddUserBlockedAddressRule(connection.username, connection.signature);
  } else if (service == TUNVEX_VPN_RDP) {
    std::vector<std::string> blocked;
    repository_->GetUserBlockAddressList(connection.username, blocked);
    if (!RemoteDesktopSignature::Parse(connection.signature).IsToOneOf(blocked)) return;
    RemoteDesktopHandler::SendKickConnection(connection.signature, connection.username);
  }
}

}  // namespace VOSK::Tunvex
