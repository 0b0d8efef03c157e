#include "utils/dhcp_utils.h"

#include <limits>
#include <system_error>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/file.h"
#include "platform/net/subnet_util.h"
#include "utils/socket_client.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kServerLeaseFile[] = "/etc/dhcpd/dhcpd.conf.leases";
constexpr char kRangeKey[] = "dhcp-range";

DHCPPacket Request(PacketCommand command, TUNVEX_VPN_TYPE type) {
  DHCPPacket request;
  request.command = command;
  request.vpn_type = type;
  return request;
}

// The daemon reports a failure by closing the connection.
DHCPPacket Ask(const DHCPPacket& request, PacketCommand expected) {
  DHCPPacket answer = ExchangePacket(kDhcpSocket, request);
  if (answer.command == SOCKET_DATA_EOF) throw TunvexException("Server close socket improperly");
  if (answer.command != expected) throw TunvexException("Wrong command type of receive packet.");
  return answer;
}

bool RejectArgument(const char* condition) {
  TUNVEX_ERROR("Invaild Argument (%s)=[%d]\n", condition, 0);
  VKLIBCErrSetEx(VKLIB_ERR_BAD_PARAMETERS, __FILE__, __LINE__);
  return false;
}

template <size_t Size>
void CopyCut(std::string_view text, char (&buffer)[Size]) {
  buffer[text.copy(buffer, Size - 1)] = '\0';
}

}  // namespace

void DHCPUtils::SendDhcpRequest(TUNVEX_VPN_TYPE type, unsigned& ip, TUNVEX_DHCP_PACKET_TYPE kind) {
  DHCPPacket request = Request(DHCP_REQUEST_IP, type);
  request.dhcp_packet_type = kind;
  ip = Ask(request, DHCP_IP_REPLY).ip;
}

void DHCPUtils::SendPPTPGetIP(TUNVEX_VPN_TYPE type, unsigned& ip) {
  ip = Ask(Request(DHCP_PPTP_GET_IP, type), DHCP_IP_REPLY).ip;
}

void DHCPUtils::SendDhcpRelease(TUNVEX_VPN_TYPE type, unsigned ip) {
  DHCPPacket request = Request(DHCP_RELEASE_IP, type);
  request.ip = ip;
  Ask(request, DHCP_RELEASE_ACK);
}

bool DHCPUtils::GetDHCPRangeValue(const char* path, _tag_VOSK_DHCPD_CONF* conf) {
  if (path == nullptr) return RejectArgument("__null != szConf");
  if (conf == nullptr) return RejectArgument("NULL != pDhcpServerConf");
  char range[1024];
  if (VKLIBCFileGetKeyValue(path, kRangeKey, range, sizeof range) < 1) {
    TUNVEX_ERROR("Failed to get key %s", kRangeKey);
    return false;
  }
  std::vector<std::string_view> fields = vosk::Split(range, ',');
  if (fields.empty()) return false;
  fields.resize(4);
  CopyCut(fields[0], conf->tag);
  CopyCut(fields[1], conf->range_start);
  CopyCut(fields[2], conf->range_end);
  conf->lease_time = vosk::ParseNumber<int>(fields[3]).value_or(-1);
  return true;
}

bool DHCPUtils::CheckIPInLease(const std::string& ip, const std::string& mac, long time) {
  return GetLeaseExpiry(ip, mac) > time;
}

std::optional<long> DHCPUtils::GetLeaseExpiry(const std::string& ip, const std::string& mac) {
  const std::optional<std::string> leases = vosk::ReadFile(kServerLeaseFile);
  if (!leases) {
    TUNVEX_ERROR("Can not open DHCP lease file");
    return std::nullopt;
  }
  return FindLeaseExpiry(*leases, ip, mac);
}

// A line is "EXPIRY MAC ADDRESS NAME CLIENT-ID", and an expiry of 0 means never. The address may
// have passed to another host, whose line says nothing of ours.
std::optional<long> DHCPUtils::FindLeaseExpiry(std::string_view leases, std::string_view ip,
                                               std::string_view mac) {
  for (const std::string_view line : vosk::SplitLines(leases)) {
    const std::vector<std::string_view> fields = vosk::SplitWords(line);
    if (fields.size() < 3 || fields[2] != ip || vosk::ToLower(fields[1]) != vosk::ToLower(mac)) {
      continue;
    }
    const std::optional<long> expiry = vosk::ParseNumber<long>(fields[0]);
    return expiry == 0 ? std::numeric_limits<long>::max() : expiry;
  }
  return std::nullopt;
}

bool DHCPUtils::SetRangeConf(const std::string& name, const std::string& begin,
                             const std::string& end) {
  try {
    if (!Utils::IsIPv4(end)) throw std::system_error(EINVAL, std::generic_category());
    const int prefix = Utils::ConvertIpRangeToCIDRbits(begin, end);
    if (vosk::net::SubnetUtil().Register(name, end, prefix)) return true;
    throw TunvexException("Register fail");
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to register dhcp range: %s", error.what());
    return false;
  }
}

void DHCPUtils::RemoveRangeConf(const std::string& name) {
  try {
    vosk::net::SubnetUtil().Unregister(name);
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to unregister dhcp range: %s", error.what());
  }
}

}  // namespace VOSK::Tunvex
