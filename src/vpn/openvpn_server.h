#pragma once

#include <list>
#include <string>

#include "include/enum_utilities.h"
#include "vpn/openvpn_status.h"
#include "vpn/server_base.h"

namespace VOSK::Tunvex {

// The OpenVPN service. Its settings lie in the section "openvpn" and in the daemon's own file;
// `server_ip` is the address of the tunnel network. Failures are thrown as TunvexException, except
// that loading throws boost::bad_lexical_cast for a number that is none. A kick blocks for at least
// ten seconds.
class OpenVPNServer : public ServerBase {
 public:
  OpenVPNServer();

  void Start() override;
  void Stop() override;
  void Restart() override;
  void SaveConfig() const override;
  void LoadConfig() override;
  void SetConfig(const Json::Value& in) override;
  void GetConfig(Json::Value& out) const override;
  void GetState(Json::Value& out) const override;
  void SetState(const Json::Value& in) override;
  // The record stays open until the daemon reports the client gone.
  void KickConnection(CntDbHelper::Conf conf) override;

  // Whether the device's own VPN client is connected over OpenVPN.
  virtual bool CheckOVPNClient() const;
  // Closes the records of the clients that the daemon no longer lists.
  virtual void SyncOpenvpnCient() const;
  // The network of a wired interface; an empty `ip` when it has no address. False for any other.
  virtual bool GetRouteIpMask(const char* ifname, char* ip, int ip_size, char* mask,
                              int mask_size) const;
  // Brings the client template in line with the settings.
  virtual bool UpdateOvpn() const;
  // Makes the archive for clients, and leaves the process in the directory that holds it.
  virtual bool ZipCreate() const;

  // Publishes the port in the firewall's service files too.
  void SaveVPNConfig() const;
  void LoadVPNConfig();

  // The daemon's file (openvpn_server_daemon.cpp).

  void SaveDaemonConfig() const;
  void LoadDaemonConfig();

  // The clients' configuration (openvpn_server_bundle.cpp).

  std::string GetCertificateCommonName() const;
  void GenerateBundleConfig() const;
  void BundleConfigAppendLine(const std::string& line) const;
  void BundleConfigAppendData(const std::string& tag, const std::string& file) const;

  // The connected clients (openvpn_server_clients.cpp).

  void GenStatusCmdFile() const;
  void RenewOpenvpnStatusResult() const;
  void CheckOpenvpnStatusResult() const;
  // 0, or 1 when the status holds no client list yet.
  int ParseOpenvpnClient2Map(OpenvpnClients& out) const;
  void GetOpenvpnClients(OpenvpnClients& out, bool check) const;
  int GetOpenvpnCientPort(const std::string& address, const std::string& signature) const;
  // An entry is a real address with its port: ::ffff:192.0.2.7(51234).
  void CreateTmpKillFile(const std::string& path, const std::list<std::string>& entries) const;
  void DisconnectOpenvpnClient(const std::list<std::string>& entries) const;

  int encryption = TUNVEX_CIPHER_BF_CBC;
  int authentication = TUNVEX_AUTH_SHA1;
  int protocol = TUNVEX_PROTOCOL_UDP;
  int port = 1194;
  int mssfix = kDefaultMssfix;
  bool compressed = false;
  bool push_route = false;  // gives clients a route to the network of `route_interface`
  bool enable_ipv6 = false;
  bool verify_server_cn = false;  // clients check the name in the server's certificate
  std::string route_interface;    // empty: the device's first LAN
  std::string ipv6_prefix;        // without its length, which is 64

 private:
  static constexpr int kDefaultMssfix = 1450;
  static const char kScript[];

  // The checks throw InternalErrorException, as do the two lines for a value without a name.
  void CheckTransport() const;
  void CheckVPNSettings() const;
  void CheckDaemonSettings() const;
  std::string CipherLine() const;
  std::string AuthLine() const;
  std::string LanRoute() const;
  void SaveSection() const;
  void PublishPort(FirewallUpdate& firewall) const;
};

}  // namespace VOSK::Tunvex
