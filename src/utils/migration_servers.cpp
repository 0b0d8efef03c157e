// The old settings go through each server's own save, which checks them, and keeps the daemon's
// files, the settings file and the firewall in step.

#include "include/exception.h"
#include "include/log.h"
#include "object/ippool.h"
#include "platform/base/text.h"
#include "utils/migration.h"
#include "utils/migration_formats.h"
#include "utils/secret.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kOldOpenVPNFile[] = TUNVEX_OLD_PACKAGE "/etc/openvpn/openvpn.conf";
constexpr char kOldXl2tpdFile[] = TUNVEX_OLD_PACKAGE "/etc/l2tp/xl2tpd.conf";
constexpr char kOldPppOptionsFile[] = TUNVEX_OLD_PACKAGE "/etc/l2tp/options.xl2tpd";
constexpr char kOldKeyFile[] = TUNVEX_OLD_PACKAGE "/etc/l2tp/ipsec.secrets.encrypt";
constexpr char kOldIPsecFile[] = TUNVEX_OLD_PACKAGE "/etc/l2tp/ipsec.conf";
constexpr char kOldPptpFile[] = TUNVEX_OLD_PACKAGE "/etc/pptp/accel-pppd.conf";

using Setting = std::optional<std::string>;

// One file of the older package. All that it is asked gives nothing when it is missing.
class OldFile {
 public:
  explicit OldFile(const char* path) : lines_(LoadOldFile(path)) {}

  // Of a line "key=value".
  Setting Value(const char* key) const { return lines_ ? lines_->Get(key) : std::nullopt; }

  // Of a line "keyword argument ...".
  Setting Argument(const char* keyword) const {
    const Setting line = lines_ ? lines_->FindLine(keyword, vosk::Match::kWord) : std::nullopt;
    if (!line) return std::nullopt;
    const std::vector<std::string_view> words = vosk::SplitWords(*line);
    return words.size() > 1 ? Setting(words[1]) : std::nullopt;
  }

  std::optional<bool> Has(const char* keyword) const {
    if (!lines_) return std::nullopt;
    return lines_->FindLine(keyword, vosk::Match::kWord).has_value();
  }

 private:
  std::optional<vosk::LineFile> lines_;
};

// Each leaves the field as it is when there is no such setting.
void Take(const Setting& setting, std::string& field) { field = setting.value_or(field); }

void Take(const Setting& setting, int& field) {
  field = vosk::ParseNumber<int>(setting.value_or("")).value_or(field);
}

void Take(const Setting& setting, bool& field) {
  if (setting) field = *setting == "yes";
}

void TakeAuthentication(std::optional<bool> pap, PppServerBase& server) {
  if (pap) server.auth_type = *pap ? PppServerBase::AUTH_PAP : PppServerBase::AUTH_MSCHAP_V2;
}

void TakeOpenVPNOptions(const OldFile& old, OpenVPNServer& server) {
  Take(old.Argument("max-clients"), server.client_num);
  Take(old.Argument("port"), server.port);
  server.compressed = old.Has("comp-lzo").value_or(server.compressed);
  if (const Setting proto = old.Argument("proto")) {
    server.protocol = proto->starts_with("udp") ? TUNVEX_PROTOCOL_UDP : TUNVEX_PROTOCOL_TCP;
  }
  if (const Setting network = old.Argument("server-ipv6")) {
    server.ipv6_prefix = network->substr(0, network->find('/'));
  }
  // Without a prefix the old server had no IPv6 either, whatever its settings said.
  if (server.ipv6_prefix.empty()) server.enable_ipv6 = false;
}

// The old line is PSK "protected text". A key that this device cannot read is left behind, because
// the service's settings would no longer load with it.
void TakeKey(const Setting& quoted, std::string& psk) {
  if (!quoted || quoted->size() < 2) return;
  const Setting key = DecryptSecret(quoted->substr(1, quoted->size() - 2));
  if (!key) TUNVEX_ERROR("Failed to decrypt pre-shared key");
  Take(key, psk);
}

// A run that failed further on has made the pool already, and a second would clash with it.
std::string FindOrAddPool(const char* name, const std::string& range) {
  Ippool pools;
  Json::Value listed;
  pools.GetConfig(listed);
  for (const Json::Value& pool : listed) {
    if (pool["name"] == name && pool["details"] == range) return pool["interface_id"].asString();
  }
  return Ippool::BridgeOf(pools.AddConfig(name, "iprange", range, true));
}

void TakeClientRange(const char* name, const Setting& setting, PppServerBase& server) {
  server.ippool = Ippool::kDefaultInterface;
  if (!setting) return;
  try {
    const std::optional<OldClientRange> range = ParseOldRange(*setting);
    if (!range) throw InternalErrorException("Bad client range " + *setting);
    server.client_num = range->clients;
    server.ippool = FindOrAddPool(name, range->pool);
  } catch (const DHCPRangeConflictException& error) {
    TUNVEX_ERROR("DHCP range conflict with [%s]", error.what());
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("IPPOOL create failed. %s", error.what());
  }
}

// The first save tells the daemon which pool to lease the server's address from.
void SaveAndStart(PppServerBase& server, const Setting& was_on) {
  Take(was_on, server.enable);
  server.SaveConfig();
  if (was_on != "yes") return;
  server.GetServerIPFromIPPool();
  server.SaveConfig();
  server.Start();
}

}  // namespace

void Migration::OpenVPNServerMigration() {
  const OldFile settings(kOldSettingsFile);
  const OldFile daemon(kOldOpenVPNFile);
  if (const Setting network = daemon.Argument("server")) {
    Ippool().SetConfig(std::to_string(Ippool::kOpenVPNPool), "OpenVPN", "subnet", *network + "/24",
                       false, true);
  }

  OpenVPNServer server;
  const Setting was_on = settings.Value("runopenvpn");
  Take(was_on, server.enable);
  Take(settings.Value("openvpn_push_route"), server.push_route);
  Take(settings.Value("ovpn_enable_ipv6"), server.enable_ipv6);
  TakeOpenVPNOptions(daemon, server);
  server.SaveConfig();
  if (was_on == "yes") server.Start();
}

void Migration::L2TPServerMigration() {
  const OldFile settings(kOldSettingsFile);
  const OldFile daemon(kOldXl2tpdFile);
  const OldFile options(kOldPppOptionsFile);

  L2TPServer server;
  TakeClientRange("L2TP", daemon.Value("ip range"), server);
  Take(settings.Value("l2tp_custom_dns"), server.custom_dns);
  TakeAuthentication(options.Has("require-pap"), server);
  Take(options.Argument("mtu"), server.mtu);
  Take(options.Argument("ms-dns"), server.dns);
  if (const Setting forced = daemon.Value("force userspace")) server.kernel_mode = forced != "yes";
  TakeKey(OldFile(kOldKeyFile).Argument("PSK"), server.psk);
  Take(OldFile(kOldIPsecFile).Value("sha2-truncbug"), server.sha2_truncbug);
  SaveAndStart(server, settings.Value("runl2tpd"));
}

void Migration::PPTPServerMigration() {
  const OldFile settings(kOldSettingsFile);
  const OldFile daemon(kOldPptpFile);

  PPTPServer server;
  TakeClientRange("PPTP", daemon.Value("tunnel"), server);
  Take(settings.Value("ppp_custom_dns"), server.custom_dns);
  TakeAuthentication(daemon.Has("auth_pap"), server);
  if (const Setting mppe = daemon.Value("mppe")) server.mppe_type = PPTPServer::MppeTypeOf(*mppe);
  // PAP gives MPPE no keys, so the old server let no client in. Its clients are of those that MPPE
  // serves, which all log in with MS-CHAPv2, and the encryption stays required.
  if (server.auth_type == PppServerBase::AUTH_PAP && server.mppe_type == PPTPServer::MPPE_REQUIRE) {
    TUNVEX_LOG(LOG_WARNING, "PPTP required MPPE of PAP logins: it takes MS-CHAPv2 logins instead");
    server.auth_type = PppServerBase::AUTH_MSCHAP_V2;
  }
  Take(daemon.Value("mtu"), server.mtu);
  Take(daemon.Value("dns1"), server.dns);
  SaveAndStart(server, settings.Value("runpptpd"));
}

}  // namespace VOSK::Tunvex
