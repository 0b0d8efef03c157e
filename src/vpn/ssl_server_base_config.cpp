#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "utils/utils.h"
#include "vpn/ssl_server_base.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kDaemonFile[] = TUNVEX_ETC "/sslvpn/vpnserver.conf";
constexpr const char* kDaemonFileLock = kSslVpnLock;

Json::Value ReadDaemonFile() {
  Json::Value file;
  Utils::ReadJsonDataFromFile(kDaemonFile, file);
  return file;
}

template <class Work>
void SavingDaemonFile(Work work) {
  try {
    work();
  } catch (const TunvexException&) {
    TUNVEX_THROW(FileOperationException(), "Failed to save [%s]", kDaemonFile);
  }
}

}  // namespace

void SslServerBase::SaveFiles(FirewallUpdate& firewall) const {
  // One bad port in the service file would keep the firewall from opening any of the others.
  if (!Utils::IsValidPort(port)) TUNVEX_THROW(InternalErrorException(), "Bad port %d", port);
  // A damaged daemon's file fails the save before the settings and the firewall change.
  SavingDaemonFile([this] { UpdatedDaemonFile(); });
  SaveSections();
  SaveDaemonConfig();
  // Last, so that a firewall that fails leaves the service's own files saved.
  PublishPort(firewall);
}

void SslServerBase::LoadConfig() {
  LoadVPNConfig();
  LoadDaemonConfig();
  RememberLoaded();
}

void SslServerBase::SetConfig(const Json::Value& in) {
  ServerBase::SetConfig(in);
  TakeMember(in, "port", port);
}

void SslServerBase::GetConfig(Json::Value& out) const {
  ServerBase::GetConfig(out);
  out["port"] = port;
}

void SslServerBase::GetState(Json::Value& out) const {
  GetConfig(out);
  out["webportal_port"] = webportal_port;
  out["webportal_ui_port"] = webportal_ui_port;
}

void SslServerBase::SetState(const Json::Value& in) {
  SetConfig(in);
  TakeMember(in, "webportal_port", webportal_port);
  TakeMember(in, "webportal_ui_port", webportal_ui_port);
}

void SslServerBase::SaveVPNConfig() const {
  SaveSections();
  FirewallUpdate firewall;
  PublishPort(firewall);
  firewall.Finish();
}

void SslServerBase::LoadVPNConfig() {
  const VPNConf section("sstp");
  Remember(section);
  enable = section.GetFlag("enable");
  deny_duplicate_login = section.GetFlag("deny_duplicate_login");
}

void SslServerBase::SaveDaemonConfig() const {
  SavingDaemonFile([this] {
    // Held from the read to the write, so that the two protocols keep each other's changes.
    Locker lock(kDaemonFileLock);
    lock.ExLock();
    Utils::WriteJsonDataToFile(kDaemonFile, UpdatedDaemonFile());
  });
}

Json::Value SslServerBase::UpdatedDaemonFile() const {
  Json::Value file = ReadDaemonFile();
  Json::Value& webportal = RequireObject(file, "webportal");
  webportal["port"] = webportal_port;
  webportal["ui_port"] = webportal_ui_port;
  UpdateDaemonConfig(file);
  return file;
}

void SslServerBase::LoadDaemonConfig() {
  try {
    Json::Value file = ReadDaemonFile();
    const Json::Value& webportal = Member(file, "webportal");
    if (!TakeMember(webportal, "port", webportal_port) ||
        !TakeMember(webportal, "ui_port", webportal_ui_port)) {
      throw FileOperationException();
    }
    ParseDaemonConfig(file);
  } catch (const TunvexException&) {
    TUNVEX_THROW(FileOperationException(), "Failed to load [%s]", kDaemonFile);
  }
}

Json::Value& SslServerBase::RequireObject(Json::Value& parent, const char* key) {
  if (!Member(parent, key).isObject()) throw FileOperationException();
  return parent[key];
}

void SslServerBase::PublishPort(FirewallUpdate& firewall) const {
  firewall.Write(protocol_.firewall_section, {port}, "tcp");
}

bool SslServerBase::IsServed() const {
  const Json::Value file = ReadDaemonFile();
  return Member(Member(Member(Member(file, "vpn"), "port"), protocol_.listener), "enable") == true;
}

void SslServerBase::PutListener(Json::Value& file) const {
  Json::Value& listener = RequireObject(RequireObject(file, "vpn"), "port")[protocol_.listener];
  if (!listener.isObject()) listener = Json::objectValue;
  listener["port"] = port;
  listener["enable"] = enable;
}

void SslServerBase::TakeListener(const Json::Value& file) {
  const Json::Value& listener = Member(Member(Member(file, "vpn"), "port"), protocol_.listener);
  if (!TakeMember(listener, "port", port)) throw FileOperationException();
}

}  // namespace VOSK::Tunvex
