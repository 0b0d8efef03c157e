#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "utils/cnt_db_helper.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {

// What the five remote-access services share. An object lives for one operation: its constructor
// loads the settings, and nothing is stored before SaveConfig. A save stores, of the settings
// file, only what this object has changed since it read it or last saved it, so that an object
// built earlier never undoes what another writer stored meanwhile: above all the pool module,
// which owns "ippool" and the server's address and moves them with the pool. Failures are thrown
// as TunvexException; starting and stopping block until the service's script has ended.
class ServerBase {
 public:
  virtual ~ServerBase() = default;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Restart();
  // Refuses a setting that the daemon's files cannot carry before any file changes.
  virtual void SaveConfig() const = 0;
  virtual void LoadConfig() = 0;
  // A member that is missing, or of the wrong type, leaves its field as it is.
  virtual void SetConfig(const Json::Value& in);
  virtual void GetConfig(Json::Value& out) const;
  // Here only the entries of the two event logs, which a failing database leaves out (logged);
  // each service goes on to end the connection.
  virtual void KickConnection(CntDbHelper::Conf conf);

  // Publishes a service's ports in both firewall service files and reloads the firewall. Each of
  // the three steps is tried, and then the first failure is thrown: FileOperationException for a
  // file, InternalErrorException for the reload.
  static void UpdateFirewallSc(const std::string& section, const int& port,
                               const std::string& protocol);
  static void UpdateFirewallSc(const std::string& section, const std::vector<int>& ports,
                               const std::string& protocol);
  // The same for one file, without the reload. A failure is thrown as FileOperationException.
  static void UpdateFirewallSc(const std::string& file, const std::string& section, const int& port,
                               const std::string& protocol);
  static void UpdateFirewallSc(const std::string& file, const std::string& section,
                               const std::vector<int>& ports, const std::string& protocol);

  bool enable = false;
  std::string ippool;     // the interface of the service's IP pool, such as "vbr3"
  std::string server_ip;  // the server's own end of the tunnels
  bool custom_dns = false;
  std::string dns;
  std::string range_begin;
  std::string range_end;
  bool deny_duplicate_login = false;
  int client_num = 0;  // "max_connections" in the settings file

 protected:
  // The keys of the settings file that the L2TP, PPTP and OpenVPN sections have in common.
  void ReadSharedKeys(const VPNConf& conf);
  void WriteSharedKeys(VPNConf& conf) const;
  // A section of the settings file as this object read it. SaveChanges writes, of `conf`, only
  // the keys that differ from what this object read or last saved of its section, into the
  // section as stored now. A new "ippool" must name a pool that the table holds.
  void Remember(const VPNConf& conf) const;
  void SaveChanges(const VPNConf& conf) const;
  // The server's address as this object read it.
  void RememberServerIp() const { read_server_ip_ = server_ip; }
  // Runs `save` with the settings lock held, on a copy of `server` that has the server's address
  // as stored now, unless this object has changed it since it read it or last saved it.
  template <class Server>
  void SaveOwnChanges(const Server& server, const std::function<void(const Server&)>& save) const;
  // The name server that clients are given: `dns`, or else the system's, or else a public one.
  std::string ClientDns() const;
  // For a connection that was found gone already: closes its record now, as ended abnormally.
  static void CloseVanished(CntDbHelper::Conf conf);

 private:
  static void LogKick(const std::string& signature);

  mutable std::map<std::string, VPNConf::Values> read_sections_;
  mutable std::optional<std::string> read_server_ip_;
};

template <class Server>
void ServerBase::SaveOwnChanges(const Server& server,
                                const std::function<void(const Server&)>& save) const {
  VPNConf::HoldingLock([&] {
    Server saving = server;
    if (read_server_ip_ && server.server_ip == *read_server_ip_) {
      saving.server_ip = Server().server_ip;
    }
    save(saving);
    read_sections_ = static_cast<const ServerBase&>(saving).read_sections_;
    read_server_ip_ = server.server_ip;
  });
}

}  // namespace VOSK::Tunvex
