#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "include/enum_utilities.h"

// The protocol of the local sockets. A frame is a 32-bit length and a body that begins with a
// 32-bit command, all in host byte order and without padding.
namespace VOSK::Tunvex {

enum PacketCommand : uint32_t {
  DHCP_REQUEST_IP = 1,
  DHCP_PPTP_GET_IP = 2,
  DHCP_IP_REPLY = 3,
  DHCP_RELEASE_IP = 4,
  DHCP_RELEASE_ACK = 5,

  TC_SAMPLING = 6,
  TC_ADD_USER = 7,
  TC_DEL_USER = 8,
  TC_GET_USER_MARK = 9,
  TC_REBUILD_TC_RULE = 10,
  TC_REBUILD_BLOCK_ADDRESS = 11,
  TC_ACTION_RESULT = 12,

  HOOK_GATEWAY_CHANGE = 15,
  HOOK_L2TP_UPDATE_IF = 16,
  HOOK_S2S_UPDATE_IF = 17,
  HOOK_S2S_IP_CHANGE = 18,

  // Never sent: it is what a reader gets when its peer has closed the connection between frames.
  SOCKET_DATA_EOF = 19,

  RDP_KICK_CONNECTION = 20,
  RDP_MARK_CHECK = 21,
  RDP_USER_LOGOUT = 22,
  RDP_MARK_CHECK_RESULT = 23,
  RDP_REBUILD_MARK = 24,
};

// A message, and its way over a socket. Failures are thrown as TunvexException; after one, the
// connection may hold half a frame and must be closed.
class PacketFormat {
 public:
  static constexpr std::chrono::seconds kReadTimeout{120};
  static constexpr std::chrono::seconds kWriteTimeout{30};
  static constexpr uint32_t kMaxBodyLength = 64 * 1024;

  virtual ~PacketFormat() = default;

  // `buf` holds at least GetLength() bytes.
  virtual void ToBuf(char* buf) const = 0;
  virtual void FromBuf(const char* buf, int len) = 0;
  virtual int GetLength() const = 0;

  // The time-out covers the whole call. ReadSocket is also true, and leaves the buffer alone, when
  // the peer closes before the first byte.
  [[nodiscard]] static bool ReadSocket(int fd, void* buffer, unsigned long len);
  [[nodiscard]] static bool WriteSocket(int fd, const void* buffer, unsigned long len);
  static void ReadFromSock(int fd, PacketFormat& packet);
  static void WriteToSock(int fd, const PacketFormat& packet);

  // From a service's section name: "l2tp", "openvpn", "pptp", "sslvpn" or "sstp".
  static void VPNTypeStrToEnum(TUNVEX_VPN_TYPE& type, const char* name);

  uint32_t command = 0;
};

class DHCPPacket : public PacketFormat {
 public:
  void ToBuf(char* buf) const override;
  void FromBuf(const char* buf, int len) override;
  int GetLength() const override;

  // How many more attempts follow a failed first one.
  static int PacketTypeToRetryCount(TUNVEX_DHCP_PACKET_TYPE type);

  uint32_t vpn_type = TUNVEX_VPN_UNKNOWN;
  uint32_t ip = 0;  // network byte order
  uint32_t reserved = 0;
  uint32_t dhcp_packet_type = 0;
};

class TCPacket : public PacketFormat {
 public:
  // Padded with NULs; a text that fills its field has none. Use GetText and SetText.
  using Text = char[100];

  void ToBuf(char* buf) const override;
  void FromBuf(const char* buf, int len) override;
  int GetLength() const override;
  virtual std::string ToString() const;

  static std::string GetText(const Text& field);
  // Throws for a text that does not fit, since a cut one would name someone else.
  static void SetText(Text& field, std::string_view text);

  Text name = {};
  Text ip = {};
  Text iface = {};
  Text type = {};
  int32_t upload_mark = 0;
  int32_t download_mark = 0;
  int32_t result = 0;
};

class HookPacket : public PacketFormat {
 public:
  void ToBuf(char* buf) const override;
  void FromBuf(const char* buf, int len) override;
  int GetLength() const override;
  virtual std::string ToString() const;

  std::string ifname;
  std::string ipaddr;
};

class RdpPacket : public PacketFormat {
 public:
  void ToBuf(char* buf) const override;
  void FromBuf(const char* buf, int len) override;
  int GetLength() const override;

  std::string signature;
  std::string username;
  std::string session_id;
  uint32_t mark = 0;
};

}  // namespace VOSK::Tunvex
