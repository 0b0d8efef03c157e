#include "vpn/server_base.h"

#include <algorithm>
#include <utility>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "object/ippool.h"
#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "platform/net/interface.h"
#include "platform/sdk/firewall.h"
#include "utils/config.h"
#include "utils/first_failure.h"
#include "utils/json.h"
#include "utils/log_db_helper.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSystemFirewallFile[] = "/usr/local/etc/services.d/TunvexServer.sc";
constexpr char kPackageFirewallFile[] = TUNVEX_ETC "/TunvexServer.sc";
constexpr char kFallbackDns[] = "8.8.8.8";

bool SetFirewallPorts(const std::string& file, const std::string& section,
                      const std::string& ports) {
  ConfigSection services(file);
  if (services.CheckAndMakeDir(services.GetDirName(), 0755) != 0) return false;
  // Held from the read to the write, so that two services saving at once keep each other's ports.
  const vosk::UniqueFd lock = vosk::LockDirectoryOf(file);
  if (!lock || (VKLIBCFileExist(file.c_str()) != 0 && services.Read() != 0)) return false;
  services.AddKeyValue(section, "dst.ports", ports);
  return services.Write() == 0;
}

}  // namespace

void ServerBase::Restart() {
  Stop();
  Start();
}

void ServerBase::SetConfig(const Json::Value& in) {
  TakeMember(in, "enable", enable);
  TakeMember(in, "server_ip", server_ip);
  TakeMember(in, "custom_dns", custom_dns);
  TakeMember(in, "dns", dns);
  TakeMember(in, "range_begin", range_begin);
  TakeMember(in, "range_end", range_end);
  TakeMember(in, "client_num", client_num);
  TakeMember(in, "ippool", ippool);
  TakeMember(in, "deny_duplicate_login", deny_duplicate_login);
}

void ServerBase::GetConfig(Json::Value& out) const {
  out["enable"] = enable;
  out["ippool"] = ippool;
  out["server_ip"] = server_ip;
  out["custom_dns"] = custom_dns;
  out["dns"] = dns;
  out["range_begin"] = range_begin;
  out["range_end"] = range_end;
  out["deny_duplicate_login"] = deny_duplicate_login;
  out["client_num"] = client_num;
}

// Only the event logs: a database that fails or is locked keeps no session from its end.
void ServerBase::KickConnection(CntDbHelper::Conf conf) {
  try {
    LogKick(conf.signature);
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Failed to log the kick of [%s]: %s", conf.signature.c_str(), error.what());
  }
}

void ServerBase::LogKick(const std::string& signature) {
  // Not a search by signature, which would also find 10.0.0.10 for 10.0.0.1.
  std::vector<CntDbHelper::Conf> records = CntDbHelper::ListOnline();
  std::erase_if(records, [&](const auto& record) { return record.signature != signature; });
  if (records.size() != 1) return;

  const CntDbHelper::Conf& record = records.front();
  const std::string user = Utils::AIDToName(record.aid);
  const std::string address(vosk::Unmapped(record.ip_from));
  LogDbHelper::AddLog(user, LogDbHelper::LEVEL_INFO,
                      EnumMap<TUNVEX_VPN_TYPE>::ToValue(record.protocol),
                      TUNVEX_MSG_TERMINATED_BY_ADMIN, address.c_str());
  LogDbHelper::AddLog(user, LogDbHelper::LEVEL_INFO, TUNVEX_ADMIN_LOG_CONNECTION,
                      TUNVEX_MSG_TERMINATE_CONNECTION, record.protocol.c_str(),
                      record.username.c_str(), address.c_str());
}

void ServerBase::UpdateFirewallSc(const std::string& section, const int& port,
                                  const std::string& protocol) {
  UpdateFirewallSc(section, std::vector{port}, protocol);
}

void ServerBase::UpdateFirewallSc(const std::string& section, const std::vector<int>& ports,
                                  const std::string& protocol) {
  FirewallUpdate update;
  update.Write(section, ports, protocol);
  update.Finish();
}

// A file that cannot be written keeps neither the other file nor the reload from their turn.
void FirewallUpdate::Write(const std::string& section, const std::vector<int>& ports,
                           const std::string& protocol) {
  for (const char* file : {kSystemFirewallFile, kPackageFirewallFile}) {
    failure_.Try([&] { ServerBase::UpdateFirewallSc(file, section, ports, protocol); });
  }
  written_ = true;
}

void FirewallUpdate::Finish() {
  if (std::exchange(written_, false)) {
    failure_.Try([] {
      if (VOSKFwRuleHup() != 0)
        TUNVEX_THROW(InternalErrorException(), "Failed to reload the firewall");
    });
  }
  failure_.Rethrow();
}

void ServerBase::UpdateFirewallSc(const std::string& file, const std::string& section,
                                  const int& port, const std::string& protocol) {
  UpdateFirewallSc(file, section, std::vector{port}, protocol);
}

void ServerBase::UpdateFirewallSc(const std::string& file, const std::string& section,
                                  const std::vector<int>& ports, const std::string& protocol) {
  std::vector<std::string> numbers;
  numbers.reserve(ports.size());
  for (const int port : ports) numbers.push_back(std::to_string(port));
  if (!SetFirewallPorts(file, section, vosk::Join(numbers, ",") + "/" + protocol)) {
    TUNVEX_THROW(FileOperationException(), "Failed to update tunvex firewall conf [%s]",
                 file.c_str());
  }
}

void ServerBase::ReadSharedKeys(const VPNConf& conf) {
  enable = conf.GetFlag("enable");
  ippool = conf.GetText("ippool");
  custom_dns = conf.GetFlag("custom_dns");
  deny_duplicate_login = conf.GetFlag("deny_duplicate_login");
  client_num = conf.GetNumber("max_connections");
}

void ServerBase::WriteSharedKeys(VPNConf& conf) const {
  conf.SetFlag("enable", enable);
  conf.SetText("ippool", ippool);
  conf.SetFlag("custom_dns", custom_dns);
  conf.SetFlag("deny_duplicate_login", deny_duplicate_login);
  conf.SetNumber("max_connections", client_num);
}

void ServerBase::Remember(const VPNConf& conf) const {
  read_sections_[conf.Section()] = conf.GetValues();
}

void ServerBase::SaveChanges(const VPNConf& conf) const {
  const VPNConf::Values& read = read_sections_[conf.Section()];
  const char* pool = conf.Get("ippool");
  const auto read_pool = read.find("ippool");
  const bool new_pool = pool != nullptr && (read_pool == read.end() || read_pool->second != pool);
  VPNConf::HoldingLock([&] {
    if (new_pool && Ippool().GetIdByInterface(pool) < 0) {
      TUNVEX_THROW(InternalErrorException(), "No such pool [%s]", pool);
    }
    conf.SaveChangesSince(read);
  });
  Remember(conf);
}

namespace {

bool Holds(const Json::Value& list, const Json::Value& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// `stored`, without the entries that `before` had and `now` has not, and with those that `now`
// added, after the others.
Json::Value MergedList(const Json::Value& before, const Json::Value& now,
                       const Json::Value& stored) {
  Json::Value merged = Json::arrayValue;
  for (const Json::Value& entry : stored) {
    if (Holds(now, entry) || !Holds(before, entry)) merged.append(entry);
  }
  for (const Json::Value& entry : now) {
    if (!Holds(before, entry) && !Holds(merged, entry)) merged.append(entry);
  }
  return merged;
}

}  // namespace

Json::Value ServerBase::ChangesSince(const Json::Value& before, const Json::Value& now,
                                     const Json::Value& stored) const {
  for (const std::string& key : marked_) {
    if (!now.isMember(key)) TUNVEX_THROW(InternalErrorException(), "No setting [%s]", key.c_str());
  }
  Json::Value changes = Json::objectValue;
  for (const std::string& key : now.getMemberNames()) {
    const Json::Value& was = Member(before, key.c_str());
    if (marked_.contains(key)) {
      changes[key] = now[key];
    } else if (was != now[key]) {
      const bool lists = was.isArray() && now[key].isArray() && stored[key].isArray();
      changes[key] = lists ? MergedList(was, now[key], stored[key]) : now[key];
    }
  }
  return changes;
}

std::string ServerBase::ClientDns() const {
  if (custom_dns) return dns;
  char system_dns[INET6_ADDRSTRLEN] = "";
  const bool known = VOSKNetDNSGet(system_dns, sizeof system_dns) >= 0 && system_dns[0] != '\0';
  return known ? system_dns : kFallbackDns;
}

void ServerBase::CloseVanished(CntDbHelper::Conf conf) {
  conf.time_stop = -1;
  conf.status = true;
  CntDbHelper::UpdateCnt(conf);
}

}  // namespace VOSK::Tunvex
