#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/enum_utilities.h"
#include "object/ippool_addresses.h"
#include "platform/net/dhcp_server.h"
#include "utils/config.h"
#include "utils/locker.h"

namespace VOSK::Tunvex {

// The table of IP pools. A pool is a block of addresses on one interface: a bridge that the package
// makes for it ("vbr" and its id), OpenVPN's "tun0", or one of the system's LANs.
//
// An object lives for one operation. Its constructor loads the table. Every change reads the table
// again under the objects lock and stores only what it changed itself, so that what another writer
// stored meanwhile stands; of two edits of one pool the later wins. Failures are thrown as
// TunvexException; what acts on the system blocks until its scripts have ended.
class Ippool {
 public:
  static constexpr int kMaxPools = 128;
  static constexpr int kOpenVPNPool = 2;
  static constexpr int kDefaultPool = 3;
  static constexpr char kOpenVPNInterface[] = "tun0";
  static constexpr char kDefaultInterface[] = "vbr3";

  static std::string BridgeOf(int id) { return "vbr" + std::to_string(id); }

  Ippool() { LoadConfig(); }
  virtual ~Ippool() = default;

  // The table and the services that point into it (ippool.cpp).

  void LoadConfig();
  // Stores the pools that this object added, changed or removed since it loaded them. Refuses to
  // replace an objects file that could not be loaded, and to bring back a pool that another writer
  // has removed or to replace one that it has added since. When the objects file cannot be written,
  // the taken ids are put back as they were saved.
  void SaveConfig();
  void ConfigToJson();
  void JsonToConfig();
  // Takes the id, in memory. -1 when none is free.
  int FindUnusedInterfaceId();
  // -1 when no pool is on that interface.
  int GetIdByInterface(std::string interface);
  bool IsVpnObject(const std::string& interface) const;
  bool CheckCIDRInPool(std::string cidr);
  // Derives a pool's addresses from its definition, in memory.
  void GenerateRangeMask(const std::string& id, TUNVEX_OBJECT_TYPE type,
                         const std::string& details);
  // Appends each service's name to the array under its pool's interface.
  void GetAppliedService(Json::Value& out);
  // These two restart nothing.
  void SetToDefault(TUNVEX_VPN_TYPE type);
  void SetNoIPAbilityToDefault(std::string id);
  // Notes which pools an enabled service uses, and saves.
  void UpdateEnable();

  // The system around the pools (ippool_system.cpp).

  // Each answers the script's exit status. The two that remove only report a bad one, since what
  // they remove may not be there; the others throw.
  int Start(std::string interface);
  int Stop(std::string interface);
  int Restart(std::string interface);
  int StartSNAT(std::string id);
  int StopSNAT(std::string id);
  void RestartServices(const char* interface);
  // These four only log what the DHCP server refuses, and do not reload it.
  void GenerateDHCPConf(std::string id);
  void RemoveDHCPConf(std::string interface);
  void RemoveAllDHCPConf();
  void RestoreAllDHCPConf();
  // For after an installation or a boot: gives each pool that is on its bridge, NAT rule and range.
  void StartAll();

  // Pools that mirror the system's LANs, and the default subnets (ippool_lan.cpp).

  // In memory.
  void UpdateSystemDhcpConfig();
  // The new id, or -1 when none is free.
  int AddSystemLanConfig(const std::string& interface, const std::string& name,
                         const std::string& type, const std::string& details,
                         bool enable_ip_assignment);
  void DelSystemLanConfig(const std::string& interface);
  // The first two octets of a /24 that only `interface` uses, if anything does; or an empty text.
  std::string GetPrefixDefaultObjIP(std::string interface);
  void SetUniqueDefaultObjIP();

  // Listing and editing (ippool_edit.cpp). An edit changes nothing until its id, type and
  // definition have passed. A subnet in use is a DHCPRangeConflictException, whose message is the
  // other interface's name or, for another pool, {"interface_id": ..., "name": ...}.

  // Appends the pools to `out`. Saves too when it has refreshed those of the LANs.
  void GetConfig(Json::Value& out);
  // These two hold the objects lock until the pool is on the system as stored: a removal of the
  // same id waits for them, and one that came first leaves them no pool ("No such pool" for an
  // edit). A pool that cannot be put on the system is taken off it again and not stored.
  int AddConfig(std::string name, std::string type, std::string details, bool enable_ip_assignment);
  // `existing`: the pool's bridge may be running.
  void SetConfig(std::string id, std::string name, std::string type, std::string details,
                 bool enable_ip_assignment, bool existing);
  // The pools that the package comes with cannot be removed.
  void RemoveConfig(std::string id);

  // Whether a pool has the id.
  bool IsTaken(int id) const { return id >= 0 && id < kMaxPools && used_flags[id]; }

 private:
  // What a caller says about a pool.
  struct Definition {
    std::string interface;
    std::string name;
    std::string type;
    std::string details;
    bool assigns = false;

    // OpenVPN hands out its addresses itself, whatever the flag says.
    bool HoldsItsSubnet() const { return assigns || interface == kOpenVPNInterface; }
  };

  // A stored pool, and what it was before.
  struct Staged {
    PoolAddresses addresses;
    bool was_on = false;   // handing out addresses
    bool running = false;  // its bridge may be up
  };

  // The pools of the taken ids, as the objects file holds them.
  using Table = std::map<int, Json::Value>;

  std::vector<int> TakenIds() const;
  std::optional<int> LowestFreeId() const;
  std::string Get(int id, const char* key) { return sections.GetKeyValue(std::to_string(id), key); }
  template <class Value>
  void Set(int id, const char* key, const Value& value) {
    sections.AddKeyValue(std::to_string(id), key, value);
  }
  bool Assigns(int id) { return Get(id, "enable_ip_assignment") == "yes"; }
  void Store(const std::string& id, const PoolAddresses& addresses);
  void Store(int id, const Definition& pool, const PoolAddresses& addresses);
  void Forget(int id);
  // Moves the services off the pool, forgets it and stores the table, all under the settings lock:
  // a service's save that names the pool comes before, and is moved too, or after, and is refused.
  void Drop(int id);
  void RequireLoaded() const;
  Json::Value StoredForm(int id);
  Table StoredTable();
  void Update(const std::function<void()>& change);
  static Json::Value DocumentOf(const Table& table);
  // Which ids the table takes.
  static std::array<bool, kMaxPools> FlagsOf(const Table& table);
  static void WriteTable(const Table& table);
  void Adopt(const Table& table);

  std::vector<int> AssigningBridgePools();
  void RegisterRange(int id, const std::string& interface);
  void TakeOffSystem(const std::string& interface);
  static void ReloadDhcpServer();

  void FollowLan(int id, const std::string& interface, const vosk::net::DhcpServer::Conf4& dhcp);
  void MoveToFreeSubnet(int id, const char* interface, const char* fallback, const char* complaint);

  Json::Value Describe(int id);
  std::string ConflictOf(int id);
  static std::optional<std::string> FindConflict(const std::string& own, const std::string& address,
                                                 const std::string& netmask);
  PoolAddresses Check(int id, const Definition& pool);
  void RequireNoConflict(const std::string& interface, const PoolAddresses& addresses);
  Staged Stage(int id, const Definition& pool, bool existing);
  void Apply(int id, const Definition& pool, const Staged& staged);
  void TurnOn(int id, const std::string& interface, bool running);
  void Withdraw(int id);

  ConfigSection sections;  // one for each id
  std::array<bool, kMaxPools> used_flags{};
  Json::Value objects;
  bool damaged = false;  // there is an objects file, but it gave no table
  Table saved_;          // as this object last loaded or saved it
  HoldDepth lock_depth_;
};

}  // namespace VOSK::Tunvex
