#include <cstring>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/text.h"
#include "utils/byte_reader.h"
#include "utils/daemon_utils.h"

namespace VOSK::Tunvex {
namespace {

template <class Packet, class Class>
concept Is = std::is_same_v<std::remove_const_t<Packet>, Class>;

[[noreturn]] void ThrowUnknownCommand() { throw TunvexException("Unknown command type"); }

[[noreturn]] void LogAndThrowUnknownCommand(uint32_t command) {
  TUNVEX_ERROR("Unknown command type [%d]", static_cast<int>(command));
  ThrowUnknownCommand();
}

// Each Layout hands `fields` what follows the command word, in its order on the wire. Encoding,
// decoding and the length all come from it.

void Layout(Is<DHCPPacket> auto& packet, auto fields) {
  switch (packet.command) {
    case DHCP_REQUEST_IP:
      return fields(packet.vpn_type, packet.dhcp_packet_type);
    case DHCP_PPTP_GET_IP:
      return fields(packet.vpn_type);
    case DHCP_IP_REPLY:
      return fields(packet.ip);
    case DHCP_RELEASE_IP:
      return fields(packet.ip, packet.vpn_type);
    case DHCP_RELEASE_ACK:
      return fields();
    default:
      ThrowUnknownCommand();
  }
}

void Layout(Is<TCPacket> auto& packet, auto fields) {
  switch (packet.command) {
    case TC_SAMPLING:
    case TC_REBUILD_TC_RULE:
    case TC_REBUILD_BLOCK_ADDRESS:
      return fields();
    case TC_ADD_USER:
      return fields(packet.name, packet.ip, packet.type, packet.iface);
    case TC_DEL_USER:
      return fields(packet.name, packet.ip, packet.type);
    case TC_GET_USER_MARK:
      return fields(packet.name, packet.ip, packet.type, packet.upload_mark, packet.download_mark);
    case TC_ACTION_RESULT:
      return fields(packet.result);
    default:
      ThrowUnknownCommand();
  }
}

void Layout(Is<HookPacket> auto& packet, auto fields) {
  switch (packet.command) {
    case HOOK_GATEWAY_CHANGE:
      return fields(packet.ifname);
    case HOOK_L2TP_UPDATE_IF:
    case HOOK_S2S_UPDATE_IF:
      return fields();
    case HOOK_S2S_IP_CHANGE:
      return fields(packet.ifname, packet.ipaddr);
    default:
      LogAndThrowUnknownCommand(packet.command);
  }
}

void Layout(Is<RdpPacket> auto& packet, auto fields) {
  switch (packet.command) {
    case RDP_KICK_CONNECTION:
      return fields(packet.signature, packet.username);
    case RDP_MARK_CHECK:
    case RDP_REBUILD_MARK:
      return fields();
    case RDP_USER_LOGOUT:
      return fields(packet.session_id);
    case RDP_MARK_CHECK_RESULT:
      return fields(packet.mark);
    default:
      LogAndThrowUnknownCommand(packet.command);
  }
}

// A number or a fixed text travels as it lies in memory; a string follows its 64-bit length.

template <class Field>
void Put(std::string& body, const Field& field) {
  body.append(reinterpret_cast<const char*>(&field), sizeof field);
}

void Put(std::string& body, const std::string& text) {
  Put(body, uint64_t{text.size()});
  body += text;
}

Bytes Take(ByteReader& body, uint64_t count) {
  const std::optional<Bytes> bytes = body.Take(count);
  if (!bytes) throw TunvexException("Packet body is too short");
  return *bytes;
}

template <class Field>
void Get(ByteReader& body, Field& field) {
  memcpy(&field, Take(body, sizeof field).data(), sizeof field);
}

void Get(ByteReader& body, std::string& text) {
  uint64_t length = 0;
  Get(body, length);
  const Bytes bytes = Take(body, length);
  text.assign(bytes.begin(), bytes.end());
}

std::string Encode(const auto& packet) {
  std::string body;
  Put(body, packet.command);
  Layout(packet, [&](const auto&... fields) { (Put(body, fields), ...); });
  return body;
}

void EncodeTo(const auto& packet, char* buf) {
  if (buf == nullptr) throw TunvexException("Wrong parameter");
  Encode(packet).copy(buf, std::string::npos);
}

int LengthOf(const auto& packet) {
  return static_cast<int>(packet.command == SOCKET_DATA_EOF ? sizeof packet.command
                                                            : Encode(packet).size());
}

void Decode(auto& packet, const char* buf, int len) {
  if (buf == nullptr || len < 0) throw TunvexException("Wrong parameter");
  if (len == 0) {
    packet.command = SOCKET_DATA_EOF;
    return;
  }
  ByteReader body({reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len)});
  Get(body, packet.command);
  Layout(packet, [&](auto&... fields) { (Get(body, fields), ...); });
}

std::string DescribeForeign(uint32_t command) {
  return command == SOCKET_DATA_EOF ? "SOCKET_DATA_EOF : {}" : "Unknown command type packet";
}

}  // namespace

void DHCPPacket::ToBuf(char* buf) const { EncodeTo(*this, buf); }
void DHCPPacket::FromBuf(const char* buf, int len) { Decode(*this, buf, len); }
int DHCPPacket::GetLength() const { return LengthOf(*this); }

void TCPacket::ToBuf(char* buf) const { EncodeTo(*this, buf); }
void TCPacket::FromBuf(const char* buf, int len) { Decode(*this, buf, len); }
int TCPacket::GetLength() const { return LengthOf(*this); }

void HookPacket::ToBuf(char* buf) const { EncodeTo(*this, buf); }
void HookPacket::FromBuf(const char* buf, int len) { Decode(*this, buf, len); }
int HookPacket::GetLength() const { return LengthOf(*this); }

void RdpPacket::ToBuf(char* buf) const { EncodeTo(*this, buf); }
void RdpPacket::FromBuf(const char* buf, int len) { Decode(*this, buf, len); }
int RdpPacket::GetLength() const { return LengthOf(*this); }

int DHCPPacket::PacketTypeToRetryCount(TUNVEX_DHCP_PACKET_TYPE type) {
  if (type == TUNVEX_DHCP_PACKET_SERVER) return 3;
  if (type == TUNVEX_DHCP_PACKET_CLIENT) return 1;
  throw TunvexException("Wrong packet type");
}

std::string TCPacket::GetText(const Text& field) { return {field, strnlen(field, sizeof field)}; }

void TCPacket::SetText(Text& field, std::string_view text) {
  if (text.size() > sizeof field) TUNVEX_FAIL(TunvexException, "Text is too long for the packet");
  memset(field, 0, sizeof field);
  text.copy(field, text.size());
}

std::string TCPacket::ToString() const {
  const std::string user =
      "{ Name: " + GetText(name) + ", Ip: " + GetText(ip) + ", Type: " + GetText(type);
  switch (command) {
    case TC_SAMPLING:
      return "TC_SAMPLING : {}";
    case TC_ADD_USER:
      return "TC_ADD_USER : " + user + ", Iface: " + GetText(iface) + " }";
    case TC_DEL_USER:
      return "TC_DEL_USER : " + user + " }";
    case TC_GET_USER_MARK:
      return vosk::Format("TC_GET_USER_MARK : %s, UploadMark: %d, DownloadMark: %d }", user.c_str(),
                          upload_mark, download_mark);
    case TC_REBUILD_TC_RULE:
      return "TC_REBUILD_TC_RULE : {}";
    case TC_REBUILD_BLOCK_ADDRESS:
      return "TC_REBUILD_BLOCK_ADDRESS : {}";
    case TC_ACTION_RESULT:
      return vosk::Format("TC_ACTION_RESULT : { Return Code: %d }", result);
    default:
      return DescribeForeign(command);
  }
}

std::string HookPacket::ToString() const {
  switch (command) {
    case HOOK_GATEWAY_CHANGE:
      return vosk::Format("HOOK_GATEWAY_CHANGE : { IfNameLen: %zu, %s }", ifname.size(),
                          ifname.c_str());
    case HOOK_L2TP_UPDATE_IF:
      return "HOOK_L2TP_UPDATE_IF : {}";
    case HOOK_S2S_UPDATE_IF:
      return "HOOK_S2S_UPDATE_IF : {}";
    case HOOK_S2S_IP_CHANGE:
      return "HOOK_S2S_IP_CHANGE : { IfName: " + ifname + ", IpAddr: " + ipaddr + " }";
    default:
      return DescribeForeign(command);
  }
}

}  // namespace VOSK::Tunvex
