#pragma once

#include "vpn/ssl_server_base.h"

namespace VOSK::Tunvex {

// The daemon's names for its TLS modes, by index.
struct TlsModeEnum {
  static constexpr const char* EnumArray[] = {"", "modern", "intermediate", "old"};
};

// The package's own SSL VPN, with the routes of its split tunnel.
class SslVPNServer : public SslServerBase {
 public:
  SslVPNServer();

  // Unlike the other members, a missing "tls_mode" resets its field.
  void SaveConfig() const override;
  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;
  // With the routes as "routes".
  void GetState(Json::Value& out) const override;
  void SetState(const Json::Value& in) override;
  void LoadVPNConfig() override;
  void UpdateDaemonConfig(Json::Value& file) const override;
  void ParseDaemonConfig(Json::Value& file) override;
  virtual bool CheckVPNClient() const { return true; }

  std::string GetTlsMode() const;
  // Takes the first mode whose name begins with the text, or else none.
  void SetTlsMode(const std::string& text);

  // The routes as a JSON array. Neither setter saves.
  void GetRouteInfo(Json::Value& out) const;
  void SetRouteInfo(const Json::Value& in);
  void SetDefaultRouteInfo(const std::string& route);
  // Tells the daemon that a pool's addresses have changed.
  void UpdateSplitTunnelRoute(int pool_id) const;
  // Drops the routes to a pool that is gone, and saves.
  void RemoveSplitTunnelRoute(int pool_id);

  std::vector<std::string> routes;  // sorted; each begins with the id of an IP pool
  int tls_mode = 0;
  bool enable_reconnect = false;
  bool split_tunnel = false;

 protected:
  void SaveSections() const override;

 private:
  // With the settings lock held, under which pools are removed: a route to a pool that is gone
  // would lead into the next pool to take its id.
  void DropRoutesOfRemovedPools();
};

}  // namespace VOSK::Tunvex
