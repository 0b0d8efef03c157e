#include "vpn/dhcp_frame.h"

#include <net/if_arp.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <algorithm>

namespace VOSK::Tunvex {
namespace {

using Frame = std::vector<uint8_t>;

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
constexpr uint8_t kTimeToLive = 16;
constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kBootReply = 2;
constexpr uint32_t kMagicCookie = 0x63825363;
constexpr MacAddress kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

enum Option : uint8_t {
  kPad = 0,
  kSubnetMask = 1,
  kRouter = 3,
  kNameServers = 6,
  kDomainName = 15,
  kRequestedAddress = 50,
  kLeaseTime = 51,
  kMessageType = 53,
  kServerId = 54,
  kParameterList = 55,
  kEnd = 255,
};

enum MessageType : uint8_t { kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kRelease = 7 };

// What lies between the Ethernet header and the options, in network byte order.
struct Datagram {
  iphdr ip;
  udphdr udp;
  uint8_t op, htype, hlen, hops;
  uint32_t xid;
  uint16_t secs, flags;
  uint32_t ciaddr, yiaddr, siaddr, giaddr;
  MacAddress chaddr;
  uint8_t chaddr_rest[10], sname[64], file[128];
  uint32_t cookie;
};
static_assert(sizeof(Datagram) == 20 + 8 + 240);

template <class T>
Bytes BytesOf(const T& value) {
  return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

void Append(Frame& frame, Bytes bytes) {
  std::copy(bytes.begin(), bytes.end(), std::back_inserter(frame));
}

template <class T>
void FillOption(Frame& options, Option code, const T& data) {
  options.push_back(code);
  options.push_back(sizeof data);
  Append(options, BytesOf(data));
}

// Always of even length, as the datagram must be.
Frame FillDhcpOptions(TUNVEX_DHCP_TYPE type, const DhcpPeers& peers) {
  constexpr Option kParameters[] = {kSubnetMask, kRouter, kNameServers, kDomainName};
  const bool request = type == TUNVEX_DHCP_REQUEST;
  const bool release = type == TUNVEX_DHCP_RELEASE;
  const MessageType otherwise = type == TUNVEX_DHCP_DISCOVER ? kDiscover : kRequest;

  Frame options;
  FillOption(options, kMessageType, release ? kRelease : otherwise);
  if (request) FillOption(options, kRequestedAddress, htonl(peers.client_ip));
  if (request || release) FillOption(options, kServerId, htonl(peers.server_ip));
  if (!release) FillOption(options, kParameterList, kParameters);
  FillOption(options, kEnd, kPad);
  return options;
}

// The Internet checksum of RFC 1071.
uint16_t in_cksum(const iphdr& header) {
  uint32_t sum = 0;
  ByteReader words(BytesOf(header));
  while (const std::optional<uint16_t> word = words.Read<uint16_t>()) sum += *word;
  sum = (sum >> 16) + (sum & 0xffff);
  return ~(sum + (sum >> 16));
}

void FillPacketHeader(Datagram& datagram, size_t length, uint32_t from, uint32_t to) {
  iphdr& ip = datagram.ip;
  ip.version = IPVERSION;
  ip.ihl = sizeof ip / 4;
  ip.tos = IPTOS_LOWDELAY;
  ip.tot_len = htons(length);
  ip.ttl = kTimeToLive;
  ip.protocol = IPPROTO_UDP;
  ip.saddr = htonl(from);
  ip.daddr = htonl(to);
  ip.check = in_cksum(ip);
  datagram.udp.source = htons(kClientPort);
  datagram.udp.dest = htons(kServerPort);
  datagram.udp.len = htons(length - sizeof ip);
}

bool IsFromServer(const ether_header& ethernet, const Datagram& datagram) {
  return ethernet.ether_type == htons(ETHERTYPE_IP) && datagram.ip.protocol == IPPROTO_UDP &&
         datagram.udp.source == htons(kServerPort) && datagram.op == kBootReply;
}

struct ReceivedOption {
  uint8_t code;
  ByteReader data;
};

std::optional<ReceivedOption> NextOption(ByteReader& options) {
  std::optional<uint8_t> code = options.Read<uint8_t>();
  while (code == kPad) code = options.Read<uint8_t>();
  if (!code || code == kEnd) return std::nullopt;
  const std::optional<uint8_t> length = options.Read<uint8_t>();
  const std::optional<Bytes> data = length ? options.Take(*length) : std::nullopt;
  if (!data) return std::nullopt;
  return ReceivedOption{*code, ByteReader(*data)};
}

std::optional<TUNVEX_DHCP_TYPE> ReadReplyType(ByteReader& options) {
  std::optional<ReceivedOption> option = NextOption(options);
  if (!option || option->code != kMessageType) return std::nullopt;
  const std::optional<uint8_t> value = option->data.Read<uint8_t>();
  if (value == kOffer) return TUNVEX_DHCP_OFFER;
  if (value == kAck) return TUNVEX_DHCP_ACK;
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> BuildDhcpFrame(TUNVEX_DHCP_TYPE type, const DhcpPeers& peers) {
  const bool discover = type == TUNVEX_DHCP_DISCOVER;
  const bool bound = !discover && type != TUNVEX_DHCP_REQUEST;
  const Frame options = FillDhcpOptions(type, peers);
  Datagram datagram = {.op = kBootRequest,
                       .htype = ARPHRD_ETHER,
                       .hlen = ETH_ALEN,
                       .ciaddr = htonl(bound ? peers.client_ip : INADDR_ANY),
                       .chaddr = peers.mac,
                       .cookie = htonl(kMagicCookie)};
  FillPacketHeader(datagram, sizeof datagram + options.size(),
                   discover ? INADDR_ANY : peers.client_ip,
                   discover || type == TUNVEX_DHCP_REBIND ? INADDR_BROADCAST : peers.server_ip);

  Frame frame;
  Append(frame, type == TUNVEX_DHCP_RENEW ? peers.server_mac : kBroadcastMac);
  Append(frame, peers.mac);
  Append(frame, BytesOf(htons(ETHERTYPE_IP)));
  Append(frame, BytesOf(datagram));
  Append(frame, options);
  return frame;
}

std::optional<DhcpReply> ParseDhcpReply(Bytes frame) {
  ByteReader reader(frame);
  const auto ethernet = reader.Read<ether_header>();
  const auto datagram = reader.Read<Datagram>();
  if (!ethernet || !datagram || !IsFromServer(*ethernet, *datagram)) return std::nullopt;
  const std::optional<TUNVEX_DHCP_TYPE> type = ReadReplyType(reader);
  if (!type) return std::nullopt;

  DhcpReply reply = {*type, ntohl(datagram->ip.saddr), ntohl(datagram->yiaddr), datagram->chaddr};
  while (std::optional<ReceivedOption> option = NextOption(reader)) {
    const std::optional<uint32_t> value = option->data.Read<uint32_t>();
    if (value && option->code == kLeaseTime) reply.lease_time = ntohl(*value);
    if (value && option->code == kRouter) reply.router = ntohl(*value);
  }
  return reply;
}

}  // namespace VOSK::Tunvex
