// The watch on the LANs' DHCP servers.

#include "daemon/daemon_dhcp.h"
#include "daemon/timer.h"
#include "include/exception.h"
#include "include/paths.h"
#include "object/ippool.h"
#include "platform/net/dhcp_server.h"
#include "platform/net/lan.h"
#include "utils/program.h"
#include "utils/service_sections.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr std::chrono::seconds kWatchPeriod{30};

void MoveServicesOff(const std::string& lan) {
  for (const ServiceSection& service : kServiceSections) {
    if (BridgeOf(service.type) != lan) continue;
    Ippool().SetToDefault(service.type);
    Utils::RestartVPNService(service.type);
  }
}

}  // namespace

void DhcpServerWatchThread() {
  DhcpServerWatch watch;
  RunEvery(kWatchPeriod, [&] { watch.Pass(); });
}

DhcpServerWatch::DhcpServerWatch() {
  try {
    snapshot_ = TakeSnapshot();
  } catch (const std::exception& error) {
    TUNVEX_ERROR("load dhcp Error: %s", error.what());
  }
}

void DhcpServerWatch::Pass() {
  try {
    DhcpServerSnapshot present = TakeSnapshot();
    for (const auto& [lan, served] : snapshot_) {
      if (!served || present.contains({lan, true})) continue;
      MoveServicesOff(lan);
      RunScript(kServiceScriptLimit, {kIppoolScript, "stopTap", lan.c_str()},
                ("Failed to stop tap_" + lan).c_str());
    }
    for (const auto& [lan, served] : present) {
      if (!served || snapshot_.contains({lan, true})) continue;
      RunScript(kServiceScriptLimit, {kIppoolScript, "startTap", lan.c_str()},
                ("Failed to start tap_" + lan).c_str());
    }
    snapshot_ = std::move(present);
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Error: %s", error.what());
  }
}

DhcpServerWatch::DhcpServerSnapshot DhcpServerWatch::TakeSnapshot() {
  auto servers = vosk::net::DhcpServer().List4();
  DhcpServerSnapshot snapshot;
  for (const auto& lan : vosk::net::DI<vosk::net::Lan>::Make()->List()) {
    snapshot.emplace(lan.first, servers[lan.first].enabled);
  }
  return snapshot;
}

}  // namespace VOSK::Tunvex
