#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vpn/ppp_server_base.h"

namespace VOSK::Tunvex {

// The PPTP service, carried by accel-ppp. Every save generates the daemon's whole file, under the
// PPTP lock. That file holds the RADIUS secret, so only root can read it.
class PPTPServer : public PppServerBase {
 public:
  // With any other value, the choice is the daemon's.
  enum MppeType : int { MPPE_DENY, MPPE_PREFER, MPPE_REQUIRE };

  PPTPServer();

  // Start keeps the server address that the file has; Restart leases it anew.
  void Start() override;
  void Stop() override;
  void Restart() override;
  void SaveConfig() const override;
  void LoadConfig() override;
  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;

  // Reads the daemon's "mppe" setting, which may be absent.
  static int MppeTypeOf(const std::optional<std::string>& name);
  // Whether accel-cmd's table of sessions has one at the address:
  //
  //    ifname | ip
  //   --------+----------
  //    ppp0   | 10.0.0.1
  [[nodiscard]] static bool HasSessionAt(std::string_view sessions, std::string_view address);

  void LoadVPNConfig();
  void SaveVPNConfig() const;
  void LoadDaemonConfig();
  void SaveDaemonConfig() const;
  void WriteTempConf(const char* path) const;

  int mppe_type = MPPE_PREFER;

 private:
  bool Terminate(const std::string& address) const override;
  void CheckSettings() const override;

  // "radius_secret" in the settings file, where the package's RADIUS server reads it too.
  std::string radius_secret_;
};

}  // namespace VOSK::Tunvex
