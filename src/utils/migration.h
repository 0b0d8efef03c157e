#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/core/privilege.h"

namespace VOSK::Tunvex {

// Carries over what the older VPN package, Cendrix, has left on the device. What it lacks stays as
// it is here. Failures are thrown as TunvexException. Blocks until the servers that were on have
// started; L2TP and PPTP need the daemon for their addresses.
class Migration {
 public:
  enum Part : int { PART_CONFIG = 1, PART_PERMISSION = 2, PART_DB = 4 };

  // Runs the parts in `mask`, in the order above. Each one's key in the section "Migration" reads
  // "0" until it begins, "1" while it runs or after it has failed, and "2" once it is done.
  void AutoMigration(int mask);

  // The servers' settings (migration_servers.cpp).
  void OpenVPNServerMigration();
  void L2TPServerMigration();
  void PPTPServerMigration();
  // Empties the older package's settings file, so that it no longer starts its servers.
  void VPNServerConfigRestore();

  void PermissionMigration();
  // A mask has 1 for PPTP, 2 for L2TP and 4 for OpenVPN.
  void AppendRuleList(std::vector<VKLIB_APP_PRIV_RULE>& rules, std::map<std::string, int> masks);

  // The event log (migration_log.cpp). A row that cannot be carried over is logged and left, and
  // what an earlier run carried over is not stored again.
  void VPNDBMigration();
};

}  // namespace VOSK::Tunvex
