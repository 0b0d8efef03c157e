#pragma once

#include <set>
#include <string>
#include <utility>

#include "daemon/lease_tables.h"
#include "utils/socket_server.h"

// The daemon's three DHCP threads.
namespace VOSK::Tunvex {

void LeaseServerThread();
void LeaseRenewThread();
void DhcpServerWatchThread();

// Leases addresses from the device's DHCP server on behalf of the VPN services and their clients. A
// request holds up the others for as long as its attempts take, ten seconds each at most. One that
// fails gets no answer, and its connection is closed.
class LeaseServer : public PacketServer<DHCPPacket> {
 public:
  explicit LeaseServer(LeaseTables& tables) : tables_(tables) {}

  // For the start: of the last run's leases, takes over those whose clients are still connected
  // and gives back the rest. A failure is only logged.
  void RecoverLeases();

 private:
  bool Handle(int client, const DHCPPacket& request) override;
  void HandleError(int client, const DHCPPacket& request, const char* reason) override;

  void ServeRequest(int client, const DHCPPacket& request);
  void ServePooled(int client);
  void ServeRelease(int client, uint32_t address);
  DhcpLease Acquire(TUNVEX_VPN_TYPE type, TUNVEX_DHCP_PACKET_TYPE kind);
  void HandOut(int client, const DhcpLease& lease);
  bool Release(const DhcpLease& lease);

  LeaseTables& tables_;
};

// One pass of the renewal timer. A lease whose renewal throws is logged, and tried again in the
// next pass.
void RenewDueLeases(LeaseTables& tables);
// Ends the L2TP or PPTP connection that has this address. A failure is only logged.
void KickLeaseUser(const std::string& address, TUNVEX_VPN_TYPE type);

// Moves the services off a LAN that has lost its DHCP server, and has the LAN's TAP device follow
// the server. Only changes since its construction count.
class DhcpServerWatch {
 public:
  DhcpServerWatch();

  // A pass that fails is logged, and the next one sees the same changes.
  void Pass();

 private:
  // Each LAN interface, and whether the DHCP server is enabled on it.
  using DhcpServerSnapshot = std::set<std::pair<std::string, bool>>;

  static DhcpServerSnapshot TakeSnapshot();

  DhcpServerSnapshot snapshot_;
};

}  // namespace VOSK::Tunvex
