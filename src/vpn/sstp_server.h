#pragma once

#include "include/enum_utilities.h"
#include "vpn/ssl_server_base.h"

namespace VOSK::Tunvex {

// The SSTP service. Its domain name is the web portal's: saving one changes the other.
class SstpServer : public SslServerBase {
 public:
  SstpServer();

  void SaveConfig() const override;
  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;
  void LoadVPNConfig() override;
  void UpdateDaemonConfig(Json::Value& file) const override;
  void ParseDaemonConfig(Json::Value& file) override;
  virtual bool CheckVPNClient() const { return true; }

  std::string domain_name;
  TUNVEX_WP_DOMAIN_TYPE domain_type = TUNVEX_WP_DOMAIN_MANUAL;

 protected:
  void SaveSections() const override;
};

}  // namespace VOSK::Tunvex
