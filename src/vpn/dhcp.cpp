#include "vpn/dhcp.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "utils/clock.h"
#include "utils/program.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kArp[] = "/sbin/arp";
constexpr std::chrono::seconds kAcquireTimeout{5};
constexpr std::chrono::seconds kRenewTimeout{1};
// Several times what a TAP's queue holds, and yet an end on a LAN that is being flooded.
constexpr int kMaxStaleFrames = 10000;

// Consumes one frame.
std::optional<DhcpReply> ReadReply(int fd) {
  uint8_t frame[ETH_FRAME_LEN];
  const ssize_t length = read(fd, frame, sizeof frame);
  return length > 0 ? ParseDhcpReply(Bytes(frame, length)) : std::nullopt;
}

// Between exchanges nobody reads the TAP, and the LAN's broadcasts fill its queue. A full queue
// drops what comes next, our reply included.
void DrainStaleFrames(int fd) {
  Clock& clock = Clock::Get();
  for (int i = 0; i < kMaxStaleFrames && clock.WaitFor(fd, POLLIN, clock.Steady()); ++i) {
    ReadReply(fd);
  }
}

}  // namespace

void Dhcp::AcquireIP() {
  AsBaseException([this] {
    DrainStaleFrames(fd);
    SendPacket(TUNVEX_DHCP_DISCOVER);
    ReceivePacket(TUNVEX_DHCP_OFFER, kAcquireTimeout);
    SendPacket(TUNVEX_DHCP_REQUEST);
    ReceivePacket(TUNVEX_DHCP_ACK, kAcquireTimeout);
  });
}

void Dhcp::ReleaseIP() {
  AsBaseException([this] { SendPacket(TUNVEX_DHCP_RELEASE); });
}

bool Dhcp::RebindIP() {
  try {
    SendPacket(TUNVEX_DHCP_REBIND);
    return true;
  } catch (const TunvexException& error) {
    LogFailedRenewal(error.what());
    return false;
  }
}

bool Dhcp::RenewIP() {
  try {
    InsertARP();
    DrainStaleFrames(fd);
    SendPacket(TUNVEX_DHCP_RENEW);
    ReceivePacket(TUNVEX_DHCP_ACK, kRenewTimeout);
    return true;
  } catch (const TunvexException& error) {
    LogFailedRenewal(error.what());
    return false;
  }
}

DhcpLease Dhcp::GetDHCPLease() const {
  const int64_t now = Clock::Get().Now();
  return {.client_ip = client_ip,
          .server_ip = server_ip,
          .renew_time = now + lease_time / 2,
          .rebind_time = now + RebindInterval(lease_time),
          .mac = mac,
          .lease_time = lease_time};
}

void Dhcp::SendPacket(TUNVEX_DHCP_TYPE type) const {
  const std::vector<uint8_t> frame = BuildDhcpFrame(type, *this);
  if (TEMP_FAILURE_RETRY(write(fd, frame.data(), frame.size())) < 0) {
    throw InternalErrorException("Failed to send packet");
  }
}

// Replies to the LAN's other clients arrive here too. Every transaction id of ours is 0, so it is
// the hardware address that tells them apart.
void Dhcp::ReceivePacket(TUNVEX_DHCP_TYPE wanted, std::chrono::seconds patience) {
  Clock& clock = Clock::Get();
  const Clock::TimePoint deadline = clock.Steady() + patience;
  while (clock.Steady() < deadline && clock.WaitFor(fd, POLLIN, deadline)) {
    const std::optional<DhcpReply> reply = ReadReply(fd);
    if (!reply || reply->type != wanted || reply->source_ip != server_ip || reply->mac != mac) {
      continue;
    }
    client_ip = reply->client_ip;
    // The IP pools name the DHCP server itself as the router.
    server_ip = reply->router.value_or(server_ip);
    // All ones means for ever.
    if (reply->lease_time) lease_time = std::min<uint32_t>(*reply->lease_time, INT_MAX);
    return;
  }
  throw InternalErrorException("Timeout to receive DHCP OFFER/ACK.");
}

// A RENEW is answered by unicast to the leased address, for which nobody would answer ARP.
void Dhcp::InsertARP() const {
  const std::string address = vosk::FormatIPv4(client_ip);
  const std::string hardware = Utils::MacToString(mac.data());
  if (RunProgram(kSystemToolLimit, kArp, "-s", address, hardware, "temp") != 0) {
    TUNVEX_ERROR("Failed to insert ARP -s %s %s", address.c_str(), hardware.c_str());
  }
}

void Dhcp::LogFailedRenewal(const char* reason) const {
  TUNVEX_ERROR("Failed to renew IP, MAC=[%s], %s", Utils::MacToString(mac.data()).c_str(), reason);
}

}  // namespace VOSK::Tunvex
