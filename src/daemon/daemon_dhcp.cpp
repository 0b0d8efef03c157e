#include "daemon/daemon_dhcp.h"

#include <netinet/in.h>

#include "daemon/lease_file.h"
#include "daemon/timer.h"
#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/file.h"
#include "platform/net/interface.h"
#include "utils/cnt_db_helper.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr std::chrono::seconds kRenewPeriod{10};
constexpr int kReservationSeconds = 86400;

LeaseTables& SharedTables() {
  static auto* const tables = new LeaseTables;
  return *tables;
}

void Answer(int client, PacketCommand command, uint32_t address = 0) {
  DHCPPacket answer;
  answer.command = command;
  answer.ip = htonl(address);
  PacketFormat::WriteToSock(client, answer);
}

// The DHCP server answers from the bridge's own address.
uint32_t DhcpServerAddress(TUNVEX_VPN_TYPE type) {
  VOSK_NET_IF_INFO info{};
  if (VOSKNetIFGetInfo(BridgeOf(type).c_str(), &info) < 0) {
    TUNVEX_ERROR("Fail to get interface info voskerr=0x%04X", VKLIBCErrGet());
  }
  return vosk::ParseIPv4(info.ip).value_or(INADDR_ANY);
}

// So that a service has the same address after every restart.
void AddStaticReservation(TUNVEX_VPN_TYPE type, const DhcpLease& lease) {
  if (VKLIBCFileExist(kDhcpStaticHostsFile) == 0 && VKLIBCFileTouch(kDhcpStaticHostsFile) < 0) {
    TUNVEX_ERROR("touch dhcp reserve conf failed.");
  }
  const std::string mac = Utils::MacToString(lease.mac.data());
  char old[1024];
  if (VKLIBCFileGetLine(kDhcpStaticHostsFile, mac.c_str(), old, sizeof old, VKLIB_LINE_ANYWHERE)) {
    return;
  }
  const std::string line = vosk::Format(
      "dhcp-host=%s,%s,%s,%d", mac.c_str(), EnumMap<TUNVEX_VPN_TYPE>::ToName(type).c_str(),
      vosk::FormatIPv4(lease.client_ip).c_str(), kReservationSeconds);
  if (VKLIBCFileAddLine(kDhcpStaticHostsFile, line.c_str()) < 0) {
    TUNVEX_ERROR("Failed to add line [%s] in [%s]", line.c_str(), kDhcpStaticHostsFile);
    return;
  }
  Utils::ReloadDhcpServer();
}

std::set<std::string> OnlineSignatures() {
  std::set<std::string> signatures;
  for (const auto& record : CntDbHelper::ListOnline()) signatures.insert(record.signature);
  return signatures;
}

}  // namespace

void LeaseServerThread() {
  LeaseServer server(SharedTables());
  if (!server.Listen(kDhcpSocket)) return;
  server.RecoverLeases();
  server.Serve();
}

void LeaseRenewThread() {
  RunEvery(kRenewPeriod, [] { RenewDueLeases(SharedTables()); });
}

void LeaseServer::RecoverLeases() {
  try {
    const std::set<std::string> online = OnlineSignatures();
    std::vector<DhcpLease> kept;
    for (DhcpLease& lease : ReadLeaseFile()) {
      if (!online.contains(vosk::FormatIPv4(lease.client_ip))) {
        Release(lease);
        continue;
      }
      // The file does not say how much of the lease is left, so it is due at once.
      lease.renew_time = lease.rebind_time = Clock::Get().Now();
      tables_.Store(lease);
      kept.push_back(lease);
    }
    WriteLeaseFile(kept);
  } catch (const std::exception&) {
    TUNVEX_ERROR("Fail to release abnormal users");
  }
}

bool LeaseServer::Handle(int client, const DHCPPacket& request) {
  switch (request.command) {
    case DHCP_REQUEST_IP:
      ServeRequest(client, request);
      return true;
    case DHCP_PPTP_GET_IP:
      ServePooled(client);
      return true;
    case DHCP_RELEASE_IP:
      ServeRelease(client, ntohl(request.ip));
      return true;
    default:
      return false;
  }
}

void LeaseServer::HandleError(int /*client*/, const DHCPPacket& /*request*/, const char* reason) {
  TUNVEX_ERROR("tunvex daemon error result: %s", reason);
}

void LeaseServer::ServeRequest(int client, const DHCPPacket& request) {
  const auto type = static_cast<TUNVEX_VPN_TYPE>(request.vpn_type);
  const auto kind = static_cast<TUNVEX_DHCP_PACKET_TYPE>(request.dhcp_packet_type);
  const DhcpLease lease = Acquire(type, kind);
  if (kind == TUNVEX_DHCP_PACKET_SERVER) AddStaticReservation(type, lease);
  HandOut(client, lease);
  if (type == TUNVEX_VPN_PPTP && kind == TUNVEX_DHCP_PACKET_CLIENT) {
    tables_.AddToPool(lease);
  } else {
    tables_.Store(lease);
  }
}

void LeaseServer::ServePooled(int client) {
  const std::optional<DhcpLease> lease = tables_.TakeFromPool();
  if (!lease) throw TunvexException("No usable IP for PPTP");
  HandOut(client, *lease);
  tables_.Store(*lease);
}

void LeaseServer::ServeRelease(int client, uint32_t address) {
  if (const std::optional<DhcpLease> lease = tables_.Find(address)) {
    if (!Release(*lease)) throw TunvexException();
    tables_.Erase(address);
    // Before the answer, which fails when the client has not waited for it.
    RemoveLeaseFileEntry(*lease);
  } else {
    TUNVEX_ERROR("Can't find mac address of %d", static_cast<int>(address));
  }
  Answer(client, DHCP_RELEASE_ACK);
}

DhcpLease LeaseServer::Acquire(TUNVEX_VPN_TYPE type, TUNVEX_DHCP_PACKET_TYPE kind) {
  const int retries = DHCPPacket::PacketTypeToRetryCount(kind);
  const Dhcp prepared = tables_.ClientFor(
      {.vpn_type = static_cast<uint32_t>(type), .server_ip = DhcpServerAddress(type)});
  for (int attempt = 0; attempt <= retries; ++attempt) {
    Dhcp dhcp = prepared;
    if (kind == TUNVEX_DHCP_PACKET_SERVER) {
      Utils::GetServerMac(type, dhcp.mac.data());
    } else {
      Utils::GenerateRandMac(dhcp.mac.data());
    }
    try {
      dhcp.AcquireIP();
      DhcpLease lease = dhcp.GetDHCPLease();
      lease.vpn_type = type;
      return lease;
    } catch (const TunvexException& error) {
      TUNVEX_ERROR("failed to complete the acquire ip procedure: %s", error.what());
    }
  }
  throw TunvexException();
}

// The lease file comes first: a daemon killed after the answer must still find the lease when it
// starts again, or nobody would renew it. An address that nobody has learned is one that nobody
// will release, so a lease that cannot be recorded or handed out goes back at once.
void LeaseServer::HandOut(int client, const DhcpLease& lease) {
  try {
    WriteLeaseFileEntry(lease);
    Answer(client, DHCP_IP_REPLY, lease.client_ip);
  } catch (const TunvexException&) {
    Release(lease);
    try {
      RemoveLeaseFileEntry(lease);
    } catch (const TunvexException& error) {
      TUNVEX_ERROR("Failed to forget a lease that went back: %s", error.what());
    }
    throw;
  }
}

bool LeaseServer::Release(const DhcpLease& lease) {
  try {
    tables_.ClientFor(lease).ReleaseIP();
    return true;
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("failed to complete the release ip procedure: %s", error.what());
    return false;
  }
}

}  // namespace VOSK::Tunvex
