// A pool on the system: its bridge and NAT rule, its DHCP range, and its entry in the registry of
// subnets in use.

#include <netinet/in.h>

#include "include/exception.h"
#include "include/paths.h"
#include "object/ippool.h"
#include "object/ippool_services.h"
#include "platform/net/dhcp_server.h"
#include "platform/net/interface.h"
#include "utils/dhcp_utils.h"
#include "utils/first_failure.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

using vosk::net::DhcpServer;

constexpr uint32_t kLeaseSeconds = 86400;

int Add(const char* verb, const std::string& what, const char* failure) {
  RunScript(kServiceScriptLimit, {kIppoolScript, verb, what.c_str()}, failure);
  return 0;
}

int Remove(const char* verb, const std::string& what, const char* failure) {
  const int status = RunProgram(kServiceScriptLimit, kIppoolScript, verb, what);
  if (status < 0) TUNVEX_THROW(InternalErrorException(), "%s", failure);
  return status;
}

template <class Change>
void AdjustDhcpServer(const std::string& interface, Change change) {
  try {
    change(DhcpServer());
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to adjust dhcp server[%s]: %s", interface.c_str(), error.what());
  }
}

// Without one, the range names no name server.
std::string SystemDns() {
  char dns[INET6_ADDRSTRLEN] = "";
  if (VOSKNetDNSGet(dns, sizeof dns) >= 0 && dns[0] != '\0') return dns;
  TUNVEX_ERROR("Failed to get system DNS");
  return "";
}

}  // namespace

int Ippool::Start(std::string interface) {
  return Add("start", interface, "Failed to add interface");
}

int Ippool::Stop(std::string interface) {
  return Remove("stop", interface, "Failed to remove interface");
}

int Ippool::Restart(std::string interface) {
  return Add("restart", interface, "Failed to remove interface");
}

int Ippool::StartSNAT(std::string id) { return Add("add_snat", id, "Failed to add SNAT"); }

int Ippool::StopSNAT(std::string id) { return Remove("del_snat", id, "Failed to del SNAT"); }

void Ippool::RestartServices(const char* interface) {
  for (const TUNVEX_VPN_TYPE service : kPooledServices) {
    if (PoolInterfaceOf(service) == interface) Utils::RestartVPNService(service);
  }
}

void Ippool::GenerateDHCPConf(std::string id) {
  const std::string interface = sections.GetKeyValue(id, "interface_id");
  if (!IsVpnObject(interface)) return;
  // The bridge's own prefix. The clients' range alone can fit a narrower one that leaves the router
  // out, and the DHCP server would not serve that range on the bridge.
  int prefix_length = 0;
  Utils::ConvertNetmaskToCIDRbits(sections.GetKeyValue(id, "netmask").c_str(), prefix_length);
  const DhcpServer::Conf4 conf = {.enabled = true,
                                  .range_start = sections.GetKeyValue(id, "ip_begin"),
                                  .range_end = sections.GetKeyValue(id, "ip_end"),
                                  .prefix_length = prefix_length,
                                  .router = sections.GetKeyValue(id, "server_ip"),
                                  .dns = SystemDns(),
                                  .lease_time = kLeaseSeconds};
  AdjustDhcpServer(interface, [&](const DhcpServer& server) { server.Set(interface, conf); });
}

void Ippool::RemoveDHCPConf(std::string interface) {
  if (!IsVpnObject(interface)) return;
  AdjustDhcpServer(interface, [&](const DhcpServer& server) { server.Delete(interface); });
}

void Ippool::RemoveAllDHCPConf() {
  DHCPUtils::RemoveRangeConf(kOpenVPNInterface);
  for (const int id : AssigningBridgePools()) {
    RemoveDHCPConf(BridgeOf(id));
    DHCPUtils::RemoveRangeConf(BridgeOf(id));
  }
}

void Ippool::RestoreAllDHCPConf() {
  DHCPUtils::SetRangeConf(kOpenVPNInterface, Get(kOpenVPNPool, "ip_begin"),
                          Get(kOpenVPNPool, "ip_end"));
  for (const int id : AssigningBridgePools()) {
    GenerateDHCPConf(std::to_string(id));
    RegisterRange(id, BridgeOf(id));
  }
}

// A pool whose bridge or NAT rule fails keeps no other pool down, nor the DHCP server's reload. The
// NAT rules come last: a firewall that stalls holds up no bridge.
void Ippool::StartAll() {
  if (objects.isNull()) TUNVEX_FAIL(InternalErrorException, "No IP pools to start");
  const std::vector<int> bridged = AssigningBridgePools();
  FirstFailure failure;
  failure.Try([&] { RestoreAllDHCPConf(); });
  for (const int id : bridged) failure.Try([&] { Start(BridgeOf(id)); });
  failure.Try([&] { ReloadDhcpServer(); });
  failure.Try([&] { StartSNAT(std::to_string(kOpenVPNPool)); });
  for (const int id : bridged) failure.Try([&] { StartSNAT(std::to_string(id)); });
  failure.Rethrow();
}

// Not the pools of the LANs: the registry knows a LAN's subnet by itself, and an entry of ours
// would stay behind when the LAN is renumbered.
std::vector<int> Ippool::AssigningBridgePools() {
  std::vector<int> ids = TakenIds();
  std::erase_if(ids,
                [&](int id) { return !Assigns(id) || Get(id, "interface_id") != BridgeOf(id); });
  return ids;
}

void Ippool::RegisterRange(int id, const std::string& interface) {
  if (!IsVpnObject(interface)) return;
  DHCPUtils::SetRangeConf(interface, Get(id, "server_ip"), Get(id, "ip_end"));
}

void Ippool::TakeOffSystem(const std::string& interface) {
  RemoveDHCPConf(interface);
  DHCPUtils::RemoveRangeConf(interface);
  Stop(interface);
  ReloadDhcpServer();
}

void Ippool::ReloadDhcpServer() {
  try {
    DhcpServer().Reload();
  } catch (const std::exception&) {
    TUNVEX_THROW(InternalErrorException(), "Failed to DhcpServer Reload");
  }
}

}  // namespace VOSK::Tunvex
