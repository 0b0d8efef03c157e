#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "utils/cnt_db_helper.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {

// What the five remote-access services share. An object lives for one operation: its constructor
// loads the settings, and nothing is stored before SaveConfig. A save stores only the values that
// this object has changed since it loaded them or last saved them, onto the values as stored when
// the settings lock is held: in the settings file and in the daemon's own files alike. So an
// object built earlier never undoes what another writer stored meanwhile, such as a key rotated
// by another process, or the pool module's moves of "ippool" and the server's address. Failures
// are thrown as TunvexException; starting and stopping block until the service's script has
// ended.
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
  // Every value that a save stores: what GetConfig shows, under the same names, with the secrets
  // in full and what the service keeps of its own besides. SetState takes such values; a member
  // that is missing leaves its field as it is.
  virtual void GetState(Json::Value& out) const { GetConfig(out); }
  virtual void SetState(const Json::Value& in) { SetConfig(in); }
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
  // Takes note of the values as loaded, for the save to tell this object's own changes apart.
  void RememberLoaded() const { GetState(loaded_); }
  // Runs `save` with the settings lock held, on a service loaded afresh, with this object's own
  // changes on it. `server` is this object.
  template <class Server>
  void SaveOwnChanges(const Server& server, const std::function<void(const Server&)>& save) const;
  // The name server that clients are given: `dns`, or else the system's, or else a public one.
  std::string ClientDns() const;
  // For a connection that was found gone already: closes its record now, as ended abnormally.
  static void CloseVanished(CntDbHelper::Conf conf);

 private:
  // The members of `now` whose value differs from `before`.
  static Json::Value ChangesSince(const Json::Value& before, const Json::Value& now);
  static void LogKick(const std::string& signature);

  mutable std::map<std::string, VPNConf::Values> read_sections_;
  mutable Json::Value loaded_;
};

template <class Server>
void ServerBase::SaveOwnChanges(const Server& server,
                                const std::function<void(const Server&)>& save) const {
  VPNConf::HoldingLock([&] {
    Json::Value own;
    server.GetState(own);
    // Every writer stores under this lock, so what is loaded here stays as it is until the save.
    Server stored;
    stored.SetState(ChangesSince(loaded_, own));
    save(stored);
    loaded_ = std::move(own);
  });
}

}  // namespace VOSK::Tunvex
