#include "vpn/ppp_server_base.h"

#include <netinet/in.h>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/dhcp_utils.h"
#include "utils/grammar.h"
#include "utils/json.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

// What pppd takes: with any other MTU it refuses every call.
constexpr int kMinMtu = 128;
constexpr int kMaxMtu = 16384;

}  // namespace

void PppServerBase::SetConfig(const Json::Value& in) {
  ServerBase::SetConfig(in);
  TakeMember(in, "auth_type", auth_type);
  TakeMember(in, "mtu", mtu);
}

void PppServerBase::GetConfig(Json::Value& out) const {
  ServerBase::GetConfig(out);
  out["auth_type"] = auth_type;
  out["mtu"] = mtu;
}

void PppServerBase::KickConnection(CntDbHelper::Conf conf) {
  ServerBase::KickConnection(conf);
  if (Utils::ParserIfconfigPPP(conf.signature).empty() || !Terminate(conf.signature)) {
    CloseVanished(conf);
  }
}

void PppServerBase::ReleaseServerIP() {
  try {
    DHCPUtils::SendDhcpRelease(type_, htonl(vosk::ParseIPv4(server_ip).value_or(INADDR_NONE)));
  } catch (const TunvexException&) {
    TUNVEX_ERROR("ReleaseServerIP error");
  }
}

void PppServerBase::GetServerIPFromIPPool() {
  try {
    unsigned address = 0;
    DHCPUtils::SendDhcpRequest(type_, address, TUNVEX_DHCP_PACKET_SERVER);
    server_ip = vosk::FormatIPv4(ntohl(address));
  } catch (const TunvexException&) {
    TUNVEX_ERROR("GetServerIPFromIPPool error");
  }
}

void PppServerBase::ReadClientRange(const std::string& range, const char* service_name) {
  const size_t dash = range.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == range.size()) {
    TUNVEX_THROW(InternalErrorException(), "Cannot get %s client IP range", service_name);
  }
  range_begin = range.substr(0, dash);
  const size_t last_dot = range_begin.rfind('.');
  if (last_dot == std::string::npos) {
    TUNVEX_THROW(InternalErrorException(), "Client IP format error");
  }
  range_end = range.substr(dash + 1);
  if (!vosk::Contains(range_end, ".")) range_end.insert(0, range_begin, 0, last_dot + 1);
}

void PppServerBase::RenewServerIP() {
  AsBaseException([this] { CheckSettings(); });
  ReleaseServerIP();
  GetServerIPFromIPPool();
  SaveConfig();
}

void PppServerBase::CheckDaemonSettings() const {
  if (!Fits(Grammar::kIPv4, server_ip)) {
    TUNVEX_THROW(InternalErrorException(), "The format of Server IP [%s] is wrong",
                 server_ip.c_str());
  }
  CheckSettings();
}

void PppServerBase::CheckSettings() const {
  if (mtu < kMinMtu || mtu > kMaxMtu) {
    TUNVEX_THROW(InternalErrorException(), "The value of [mtu] must lie between %d and %d: %d",
                 kMinMtu, kMaxMtu, mtu);
  }
  RequireFits(Grammar::kQuoted, "ippool", ippool);
  if (custom_dns) RequireFits(Grammar::kIPv4, "dns", dns);
}

}  // namespace VOSK::Tunvex
