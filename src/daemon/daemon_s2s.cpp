#include "daemon/daemon_s2s.h"

#include "daemon/timer.h"
#include "s2svpn/ipsec_server.h"

namespace VOSK::Tunvex {
namespace {

constexpr std::chrono::seconds kPeriod{150};

}  // namespace

void S2sWatchdog::Pass() {
  IPsecServer ipsec;
  std::map<int, IPsecSite> sites;
  ipsec.ListSites(sites);

  // A site that came up, or was disabled or deleted, starts over.
  std::erase_if(down_, [&](const auto& entry) {
    return !sites.contains(entry.first) || sites.at(entry.first).status != IPsecSite::STATUS_DOWN;
  });
  // A site edited or deleted since the list was read stays as its writer left it.
  for (const auto& [id, site] : sites) {
    if (site.status != IPsecSite::STATUS_DOWN || !IsDue(id)) continue;
    if (ipsec.ReAddTunnel(id)) TUNVEX_LOG(LOG_INFO, "i restart the s2s tunnel: %d", id);
  }
}

bool S2sWatchdog::IsDue(int site_id) {
  const auto [entry, first_seen] = down_.emplace(site_id, false);
  if (!first_seen) entry->second = !entry->second;
  return entry->second;
}

void S2sWatchdogThread() {
  S2sWatchdog watchdog;
  const auto pass = [&] { watchdog.Pass(); };
  RunPass(pass);
  RunEvery(kPeriod, pass);
}

}  // namespace VOSK::Tunvex
