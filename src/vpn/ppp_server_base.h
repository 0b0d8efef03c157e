#pragma once

#include <string>

#include "include/enum_utilities.h"
#include "vpn/server_base.h"

namespace VOSK::Tunvex {

// What L2TP and PPTP share: each client is a PPP link, and the server's end of all the links is an
// address that the daemon leases from the service's IP pool.
class PppServerBase : public ServerBase {
 public:
  // With any other value, the daemon's files name no method.
  enum AuthType : int { AUTH_PAP, AUTH_MSCHAP_V2 };

  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;
  // The signature is the client's tunnel address.
  void KickConnection(CntDbHelper::Conf conf) override;

  // These two block until the daemon answers. A failure is only logged, and leaves `server_ip` as
  // it was.
  virtual void ReleaseServerIP();
  virtual void GetServerIPFromIPPool();

  int auth_type = AUTH_MSCHAP_V2;
  int mtu = 0;  // the MRU too

 protected:
  explicit PppServerBase(TUNVEX_VPN_TYPE type) : type_(type) {}

  // Takes "10.0.0.0-10.0.0.255" and "10.0.0.0-255" alike.
  void ReadClientRange(const std::string& range, const char* service_name);
  // Gives up the server address for a new lease, and saves with it. Settings that the save would
  // refuse fail this first, so that the running daemon keeps the address that it has.
  void RenewServerIP();
  // All that the saves refuse, checked before any file changes.
  void CheckDaemonSettings() const;
  // What the saves refuse of the settings, the leased address apart.
  virtual void CheckSettings() const;

 private:
  // Ends the daemon's client at the address. False when the daemon has none there: the link may
  // be another service's by now, since L2TP and PPTP hand out the same client addresses.
  virtual bool Terminate(const std::string& address) const = 0;

  TUNVEX_VPN_TYPE type_;
};

}  // namespace VOSK::Tunvex
