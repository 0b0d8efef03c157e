#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "utils/cnt_db_helper.h"
#include "utils/first_failure.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {

// A change of the firewall's service files, and then the reload that opens their ports. A save
// writes the files under the settings lock, with the service's own files, and leaves the reload,
// which another program does, until the lock is let go. Each step is tried whatever the others do,
// and Finish then throws the first failure: FileOperationException for a file,
// InternalErrorException for the reload.
class FirewallUpdate {
 public:
  void Write(const std::string& section, const std::vector<int>& ports,
             const std::string& protocol);
  // Reloads the firewall when Write was called, and then throws the first failure.
  void Finish();

 private:
  FirstFailure failure_;
  bool written_ = false;
};

// What the five remote-access services share. An object lives for one operation: its constructor
// loads the settings, and nothing is stored before SaveConfig. A save stores only the values that
// this object has changed since it loaded them or last saved them, or that it was told it set
// (MarkSet), onto the values as stored when the settings lock is held: in the settings file and in
// the daemon's own files alike. A list is merged entry by entry: the entries that this object
// added or removed, and no others. So an object built earlier never undoes what another writer
// stored meanwhile, such as a key rotated by another process, or the pool module's moves of
// "ippool" and the server's address. No other program runs while the lock is held: the firewall
// reloads after it. Failures are thrown as TunvexException; starting and stopping block until the
// service's script has ended.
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
  // The next save stores the value of `key`, a member of GetState, as this object holds it, also
  // where that equals what it loaded: for a value that it sets whatever another writer has stored
  // meanwhile, such as the port that it has just moved the web portal to.
  void MarkSet(const char* key) const { marked_.insert(key); }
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
  // changes on it; then, with the lock let go, finishes the firewall's update. `server` is this
  // object.
  template <class Server>
  void SaveOwnChanges(const Server& server,
                      const std::function<void(Server&, FirewallUpdate&)>& save) const;
  // The name server that clients are given: `dns`, or else the system's, or else a public one.
  std::string ClientDns() const;
  // For a connection that was found gone already: closes its record now, as ended abnormally.
  static void CloseVanished(CntDbHelper::Conf conf);

 private:
  // The members of `now` that differ from `before`, or that are marked, as they are to be put onto
  // `stored`: a list that is not marked with only the entries that `now` added or removed.
  Json::Value ChangesSince(const Json::Value& before, const Json::Value& now,
                           const Json::Value& stored) const;
  static void LogKick(const std::string& signature);

  mutable std::map<std::string, VPNConf::Values> read_sections_;
  mutable Json::Value loaded_;
  mutable std::set<std::string> marked_;
};

template <class Server>
void ServerBase::SaveOwnChanges(const Server& server,
                                const std::function<void(Server&, FirewallUpdate&)>& save) const {
  FirewallUpdate firewall;
  VPNConf::HoldingLock([&] {
    Json::Value own;
    server.GetState(own);
    // Every writer stores under this lock, so what is loaded here stays as it is until the save.
    Server stored;
    Json::Value now;
    stored.GetState(now);
    stored.SetState(ChangesSince(loaded_, own, now));
    save(stored, firewall);
    loaded_ = std::move(own);
    marked_.clear();
  });
  firewall.Finish();
}

}  // namespace VOSK::Tunvex
