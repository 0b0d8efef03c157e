#pragma once

#include "vpn/server_base.h"

namespace VOSK::Tunvex {

// What the SSL VPN and SSTP share: one daemon serves both, from one JSON file, on ports that the
// web portal and the system web server may hold. Starting borrows the port from them and stopping
// hands it back; a holder that cannot be moved gives PortConflictException, and each wait for a
// port blocks for up to a minute.
//
// The daemon serves the protocols that the saved settings enable. So Start needs the protocol saved
// enabled, and Stop without `force` needs it saved disabled; otherwise each changes nothing and
// throws InternalErrorException, with a message that says so.
class SslServerBase : public ServerBase {
 public:
  // What sets the two protocols apart.
  struct Protocol {
    const char* listener;          // its member of "vpn"."port" in the daemon's file
    const char* firewall_section;  // its section of the firewall's service files
    const char* name;              // as people know it
  };

  // Flags of ReloadConfig.
  static constexpr int kOccupyPort = 1;
  static constexpr int kReleasePort = 2;

  void Start() override;
  void Stop() override;
  void Restart() override;
  // Each protocol saves through SaveFiles.
  void SaveConfig() const override = 0;
  void LoadConfig() override;
  void SetConfig(const Json::Value& in) override = 0;
  void GetConfig(Json::Value& out) const override = 0;
  void GetState(Json::Value& out) const override;
  void SetState(const Json::Value& in) override;
  void KickConnection(CntDbHelper::Conf conf) override;

  // `other` holds the settings from before a change of port. Null stands for this object.
  virtual void Stop(bool force, SslServerBase* other);
  // Moves no port. Without `force`, a daemon that is not running is not started.
  virtual void Restart(bool force);
  virtual void ReloadConfig(SslServerBase* other, int flags);
  virtual void ReloadConfigRoute() const;
  virtual void ReloadDaemonPort() const;
  virtual bool CheckVPNClientOnline(const CntDbHelper::Conf& conf) const;
  virtual void OccupyPort();
  virtual void ReleasePort(SslServerBase* other);

  // The protocol's part of the settings file, and of the daemon's file. SaveVPNConfig also
  // publishes the port in the firewall's service files.
  virtual void SaveVPNConfig() const;
  virtual void LoadVPNConfig() = 0;
  virtual void UpdateDaemonConfig(Json::Value& file) const = 0;
  virtual void ParseDaemonConfig(Json::Value& file) = 0;
  // A file that lacks a member that is needed gives FileOperationException, and is left as it is.
  virtual void SaveDaemonConfig() const;
  virtual void LoadDaemonConfig();

  void DoStop(bool force) const;

  int port = 443;
  int webportal_port = 0;     // where the daemon passes browsers on to
  int webportal_ui_port = 0;  // the port under which users reach the web portal

 protected:
  explicit SslServerBase(Protocol protocol) : protocol_(protocol) {}

  // The protocol's sections of the settings file.
  virtual void SaveSections() const = 0;
  // Stores this object's settings: its sections, its part of the daemon's file, and its port in
  // the firewall's files, which `firewall` then reloads.
  void SaveFiles(FirewallUpdate& firewall) const;

  // Each throws FileOperationException when the daemon's file has no such member.
  static Json::Value& RequireObject(Json::Value& parent, const char* key);
  void PutListener(Json::Value& file) const;
  void TakeListener(const Json::Value& file);

 private:
  // The file as it is, with this object's part of it. Throws when that part cannot be written.
  Json::Value UpdatedDaemonFile() const;
  // Whether the daemon, as its saved file stands, serves this protocol.
  bool IsServed() const;
  void PublishPort(FirewallUpdate& firewall) const;

  Protocol protocol_;
};

}  // namespace VOSK::Tunvex
