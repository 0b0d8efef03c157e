/*
 * Loads and stores the gateway's settings, starts and stops its services by script, and waits on
 * the pool that runs its sessions. Settings go from the file into the object's public fields,
 * which callers may change before SaveConfig writes four of them back and updates the firewall.
 * Saving neither restarts the services nor touches the web server's site: those are separate
 * calls. CreateThreadPool has to come before RunThreadPool, which otherwise returns at once.
 */
#include "remotedesktop/remotedesktop.h"

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/core/file.h"
#include "utils/clock.h"
#include "utils/config.h"
#include "utils/program.h"
#include "utils/web_site.h"
#include "vpn/server_base.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kScript[] = TUNVEX_SCRIPTS "/remotedesktop.sh";
constexpr int kFirewallWebsocketPort = 9489;
constexpr std::chrono::seconds kPoolPause{5};

WebSite AltPortSite() {
  return {TUNVEX_TARGET "/etc/remotedesktop/qimos.TunvexServer_RDP.conf",
          "VOSK.QDS.Tunvex.WebPortal.Application.RemoteDesktop.alt_port_ssl.conf"};
}

void SaveSettings(const RemoteDesktop& gateway) {
  ConfigNoSection file(kRemoteDesktopSettings);
  // Rewriting a file that could not be read would lose the keys that are not set here.
  if (VKLIBCFileExist(kRemoteDesktopSettings) != 0 && file.Read() != 0)
    throw FileOperationException();
  file.AddKeyValue("enable", gateway.enable);
  file.AddKeyValue("https_port", gateway.https_port);
  file.AddKeyValue("deny_duplicate_login", gateway.deny_duplicate_login);
  file.AddKeyValue("allow_save_auth", gateway.allow_save_auth);
  if (file.Write() != 0) throw FileOperationException();
}

}  // namespace

RemoteDesktop& RemoteDesktop::GetRemoteDesktop() {
  // Built on the first call, which is also when its settings are read; later changes to the file
  // need another LoadConfig.
  static RemoteDesktop gateway;
  return gateway;
}

// The order of the reads matters, because std::stoi throws on text without a number. With "abc" as
// guacd_port, the fields up to guacd_ip already have their new values, while guacd_port,
// max_connections and the last two flags keep their old ones.
void RemoteDesktop::LoadConfig() {
  try {
    ConfigNoSection file(kRemoteDesktopSettings);
    file.Read();
    enable = file.GetKeyValue("enable") == "yes";
    websocket_port = std::stoi(file.GetKeyValue("websocket_port"));
    https_port = std::stoi(file.GetKeyValue("https_port"));
    guacd_ip = file.GetKeyValue("guacd_ip");
    guacd_port = std::stoi(file.GetKeyValue("guacd_port"));
    max_connections = std::stoi(file.GetKeyValue("max_connections"));
    deny_duplicate_login = file.GetKeyValue("deny_duplicate_login") == "yes";
    allow_save_auth = file.GetKeyValue("allow_save_auth") == "yes";
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to load remotedesktop config: %s", error.what());
  }
}

void RemoteDesktop::SaveConfig() const {
  // Comes first because it throws on failure, so the firewall is not updated for a port that was
  // not stored.
  SaveSettings(*this);
  ServerBase::UpdateFirewallSc("tun_vex_remotedesktop",
                               std::vector{kFirewallWebsocketPort, https_port}, "tcp");
}

void RemoteDesktop::GetConfig(Json::Value& out) const {
  out["enable"] = enable;
  out["websocket_port"] = websocket_port;
  out["https_port"] = https_port;
  out["max_connections"] = max_connections;
  out["deny_duplicate_login"] = deny_duplicate_login;
  out["allow_save_auth"] = allow_save_auth;
}

void RemoteDesktop::Start() {
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start guacd/voskremotedesktopd.");
}

void RemoteDesktop::Stop() {
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop guacd/voskremotedesktopd.");
}

void RemoteDesktop::Restart() {
  RunScript(kServiceRestartLimit, {kScript, "restart"},
            "Failed to restart guacd/voskremotedekstopd.");
}

void RemoteDesktop::EnableAltPort() const {
  Json::Value values;
  values["PORT"] = https_port;
  AltPortSite().Enable(https_port, values);
}

void RemoteDesktop::DisableAltPort() const { AltPortSite().Disable(); }

void RemoteDesktop::CreateThreadPool() {
  const std::unique_lock lock(lock_);
  thread_pool_ = new ThreadPool(kMaxSessions);
}

void RemoteDesktop::RunThreadPool() {
  // The shared lock is released before each sleep, so a thread that needs the lock exclusively
  // never waits out the pause. The end of the queue may be noticed about 5 seconds late.
  const auto is_working = [this] {
    const std::shared_lock lock(lock_);
    return thread_pool_ != nullptr && !thread_pool_->queue.finished;
  };
  while (is_working()) Clock::Get().Sleep(kPoolPause);
}

}  // namespace VOSK::Tunvex
