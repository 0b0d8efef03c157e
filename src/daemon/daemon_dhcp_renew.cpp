// The renewal of the leases in use.

#include <limits>

#include "daemon/daemon_dhcp.h"
#include "include/exception.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/clock.h"
#include "utils/dhcp_utils.h"
#include "utils/utils.h"
#include "vpn/l2tp_server.h"
#include "vpn/pptp_server.h"

namespace VOSK::Tunvex {
namespace {

// The range file of the DHCP server on a bridge, whose name it holds twice.
constexpr char kRangeFile[] = "/etc/dhcpd/dhcpd-%1$s-%1$s0.conf";
// A second in all, for the server to answer a REBIND and write its file.
constexpr int kLooksAtLeaseFile = 10;
constexpr Clock::Duration kPauseBetweenLooks{100};
// The shortest that the DHCP server grants, and so a safe guess for a lease of unknown length.
constexpr int kShortestLeaseSeconds = 120;
constexpr long kNever = std::numeric_limits<long>::max();

// When the server's lease of the address to our hardware address ends, once its file shows it
// ending after `than`. The server rewrites the file in place, also just after a REBIND, so one look
// can miss a valid lease.
std::optional<long> LeaseEndAfter(const std::string& address, const std::string& mac, long than) {
  for (int look = 1;; ++look) {
    const std::optional<long> end = DHCPUtils::GetLeaseExpiry(address, mac);
    if (end > than) return end;
    if (look == kLooksAtLeaseFile) return std::nullopt;
    Clock::Get().Sleep(kPauseBetweenLooks);
  }
}

// Only the server's own answer renews a lease: a REBIND that nobody answers leaves the old end in
// its file, which lies beyond the rebind time until the lease has run out.
bool IsRenewed(LeaseTables& tables, const DhcpLease& lease, const std::string& address) {
  const std::string mac = Utils::MacToString(lease.mac.data());
  const std::optional<long> end = LeaseEndAfter(address, mac, std::numeric_limits<long>::min());
  if (!end) {
    TUNVEX_ERROR("The DHCP server holds no lease of %s for %s", address.c_str(), mac.c_str());
    return false;
  }
  if (!tables.ClientFor(lease).RebindIP()) return false;
  if (*end == kNever || LeaseEndAfter(address, mac, *end)) return true;
  TUNVEX_ERROR("The DHCP server did not renew the lease of %s for %s beyond %ld", address.c_str(),
               mac.c_str(), *end);
  return false;
}

// Always positive.
int64_t RebindIntervalOf(const DhcpLease& lease) {
  const std::string bridge = BridgeOf(lease.vpn_type);
  const std::string file = vosk::Format(kRangeFile, bridge.c_str());
  _tag_VOSK_DHCPD_CONF range{};
  if (!DHCPUtils::GetDHCPRangeValue(file.c_str(), &range)) {
    TUNVEX_ERROR("Failed to get dhcp server config of %s", bridge.c_str());
  }
  for (const int seconds : {range.lease_time, lease.lease_time}) {
    if (Dhcp::RebindInterval(seconds) > 0) return Dhcp::RebindInterval(seconds);
  }
  return Dhcp::RebindInterval(kShortestLeaseSeconds);
}

void RenewLease(LeaseTables& tables, const DhcpLease& lease) {
  const std::string address = vosk::FormatIPv4(lease.client_ip);
  if (IsRenewed(tables, lease, address)) {
    tables.Reschedule(lease, lease.rebind_time + RebindIntervalOf(lease));
  } else if (tables.Drop(lease)) {
    KickLeaseUser(address, static_cast<TUNVEX_VPN_TYPE>(lease.vpn_type));
  }
}

}  // namespace

void RenewDueLeases(LeaseTables& tables) {
  std::vector<DhcpLease> failed;
  while (const std::optional<DhcpLease> lease = tables.TakeDue(Clock::Get().Now())) {
    try {
      RenewLease(tables, *lease);
    } catch (const std::exception& error) {
      TUNVEX_ERROR("Error: %s", error.what());
      failed.push_back(*lease);
    }
  }
  for (const DhcpLease& lease : failed) tables.Reschedule(lease, lease.rebind_time);
}

void KickLeaseUser(const std::string& address, TUNVEX_VPN_TYPE type) {
  const CntDbHelper::Conf conf = {.protocol = EnumMap<TUNVEX_VPN_TYPE>::ToName(type),
                                  .signature = address};
  try {
    if (type == TUNVEX_VPN_PPTP) PPTPServer().KickConnection(conf);
    if (type == TUNVEX_VPN_L2TP) L2TPServer().KickConnection(conf);
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("failed to kick User procedure: %s", error.what());
  }
}

}  // namespace VOSK::Tunvex
