#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "tc/tc_listings.h"

namespace VOSK::Tunvex {

// Upload is from the client to the network.
enum VPNTranType : int { VPN_TRAN_UPLOAD, VPN_TRAN_DOWNLOAD };

// The marks of a client that the firewall leads to their classes.
struct ClientMarks {
  std::string address;
  uint32_t upload = 0;
  uint32_t download = 0;
};

// A client's address and one that it must not reach.
struct ClientBlock {
  std::string address;
  std::string blocked;

  bool operator<(const ClientBlock& other) const {
    return std::tie(address, blocked) < std::tie(other.address, other.blocked);
  }
};

// The system's side of traffic control: the firewall, the classes and the interfaces. It keeps no
// state, waits for the programs that it runs, and throws TunvexException.
class TCMachineController {
 public:
  virtual ~TCMachineController() = default;

  // The classes (tc_machine_control.cpp).

  // Null clears the rule set.
  void UpdateTCRuleToSystem(const Json::Value& rules);
  // The same after the marks were handed out anew: no class keeps the bytes of a former owner.
  void RenewTCRuleToSystem(const Json::Value& rules);
  void RemoveTCRuleToSystem();
  // An interface that has vanished has no classes.
  void GetInterfacesTrafficData(const std::string& interface, ClassBytes& out);

  // Each runs the thread of the same name, detached: the program that it tells answers by asking
  // the daemon for marks, so the daemon must not wait for it.
  void WebPortalRebuildTC();
  void WebPortalRebuildBlockList();
  void RemoteDesktopRebuildTC();
  // Each tells its program once, and only logs how that went.
  static void WebPortalRebuildTCThread() noexcept;
  static void WebPortalRebuildBlockListThread() noexcept;
  static void RemoteDesktopRebuildTCThread() noexcept;

  // The firewall (tc_machine_control_firewall.cpp). Deleting a rule that is gone is no failure.

  void AddTCIptableRule(const std::string& address, uint32_t upload_mark, uint32_t download_mark);
  // Adds only those of the same five rules that are missing.
  void RestoreTCIptableRule(const std::string& address, uint32_t upload_mark,
                            uint32_t download_mark);
  void DelTCIptableRule(int direction, const std::string& address, const std::string& mark);
  void FlushTCIptableRule();
  // Puts exactly these clients' rules in place of the chains' in one step, so that no other
  // client is unforwarded or unshaped meanwhile. A client whose address is no IPv4 address is
  // logged and left out.
  void ReplaceTCIptableRule(const std::vector<ClientMarks>& clients);
  // The rules that the four above keep.
  std::vector<FirewallRule> ListTCIptableRule();

  // Adds no second copy.
  void HandleBlockIptableRule(const std::string& address, const std::string& blocked, bool add);
  void AddBlockIptableRule(const std::string& address, const std::string& blocked);
  void DelBlockIptableRule(const std::string& address, const std::string& blocked);
  // Deletes whatever is blocked for this client address.
  void ClearBlockIptableRule(const std::string& address);
  void FlushBlockIptableRule();
  // Puts exactly these blocks in place of the chains' in one step, so that no blocked address is
  // reachable meanwhile. A block that is not of IPv4 networks is logged and left out.
  void ReplaceBlockIptableRule(const std::vector<ClientBlock>& blocks);

  // The interfaces (tc_machine_control_interfaces.cpp).

  // These two append the interfaces that are up, less bridges without members.
  void GetWanAllIfs(std::vector<std::string>& out);
  void GetLanAllIfs(std::vector<std::string>& out);
  // 0, or -1 with `count` untouched.
  int GetBridgeIfNum(const char* bridge, int& count) const;

  std::set<std::string> GetLTEDongleIfNames() const;
  // Empty for a serial modem. Throws std::runtime_error.
  std::string GetLTEDongleIfName(const std::string& state_file) const;
  bool IsLTEDongle(const std::string& name, const std::set<std::string>& dongles) const;
  bool IsVirtualIf(const std::string& name) const;
  bool IsVPNIf(const std::string& name) const;

  // Empty when no ppp interface carries the address.
  std::string FindServiceInterface(const std::string& address, const std::string& service);
  std::string ParserIfconfigPPP(const std::string& address);
};

}  // namespace VOSK::Tunvex
