#pragma once

#include <string>

#include "vpn/ppp_server_base.h"

namespace VOSK::Tunvex {

// The L2TP over IPsec service: xl2tpd, pppd, and one connection of the IPsec daemon. Writing their
// files waits for the L2TP lock.
class L2TPServer : public PppServerBase {
 public:
  // What GetConfig shows in place of a key. Given to SetConfig, it keeps the key.
  static constexpr char kPskPlaceholder[] = "********";

  L2TPServer();

  // Start keeps the server address that the files have; Restart leases it anew.
  void Start() override;
  void Stop() override;
  void Restart() override;
  void SaveConfig() const override;
  void LoadConfig() override;
  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;
  void GetState(Json::Value& out) const override;
  void SetState(const Json::Value& in) override;

  // Has both daemons listen on the present address of `listen_intf`. Answers 0, or throws.
  virtual int UpdateL2tpIPsecConfIP() const;
  // Follows the WAN port or PPPoE link that `listen_intf` stood for to its present name.
  virtual void AutoUpdateIf();
  // The key lies in a file in plain text only between these two, while the IPsec daemon loads it.
  // Each answers 0, or -1 when the file cannot be removed.
  virtual int RestorePSK() const;
  virtual int RemovePlainPSK() const;

  void LoadVPNConfig();
  void SaveVPNConfig() const;
  void LoadDaemonConfig();
  void SaveDaemonConfig() const;
  // Works out which WAN port or PPPoE link `listen_intf` is.
  void SetListenIntfId();
  // Moves to a new default interface, if the service follows it.
  void UpdateAutoIf(std::string interface);

  bool kernel_mode = true;
  bool sha2_truncbug = false;  // the truncated SHA2-256 that some clients need
  bool listen_auto_intf = true;
  std::string psk;
  std::string listen_intf;
  int listen_intf_id = 0;
  int listen_intf_pppoe_serv_id = 0;

 private:
  bool Terminate(const std::string& address) const override;
  void CheckSettings() const override;
  std::string ListenAddress() const;
};

}  // namespace VOSK::Tunvex
