/*
 * Lists, adds, changes and removes address pools, keeping the stored table and the running system
 * in step. An add or an edit goes through Stage, which checks the definition, stores it and saves
 * it, and then through Apply, which changes NAT rules, bridges, DHCP ranges and routes to match.
 * Staged carries over what Stage overwrites: whether the pool was on before. Changes run inside
 * Update, and a removal takes the system's parts down before Drop forgets the pool.
 */
#include <boost/lexical_cast.hpp>

#include "include/exception.h"
#include "include/log.h"
#include "object/ippool.h"
#include "platform/net/subnet_util.h"
#include "utils/dhcp_utils.h"
#include "utils/json.h"
#include "utils/utils.h"
#include "vpn/openvpn_server.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kNoSuchPool[] = "No such pool";

// The address is saved even while the server is off; only an enabled one is restarted to take it
// up.
void MoveOpenVPNTo(const std::string& network) {
  OpenVPNServer server;
  server.server_ip = network;
  server.MarkSet("server_ip");
  server.SaveConfig();
  if (server.enable) server.Restart();
}

}  // namespace

void Ippool::GetConfig(Json::Value& out) {
  Json::Value applied;
  GetAppliedService(applied);
  Update([&] {
    RequireLoaded();
    UpdateSystemDhcpConfig();
    // Listing also refreshes the pools that mirror a LAN, and saves only where that altered the
    // table.
    if (StoredTable() != saved_) SaveConfig();
  });
  for (const int id : TakenIds()) {
    Json::Value& pool = out.append(Describe(id));
    const Json::Value& services = Member(applied, Get(id, "interface_id").c_str());
    if (!services.empty()) pool["applied_service"] = services;
  }
}

Json::Value Ippool::Describe(int id) {
  Json::Value pool;
  pool["id"] = std::to_string(id);
  for (const char* key : {"interface_id", "name", "type", "details", "cidr"}) {
    pool[key] = Get(id, key);
  }
  pool["enable"] = Get(id, "enable") == "yes";
  pool["enable_ip_assignment"] = Assigns(id);
  pool["conflict_iface"] = ConflictOf(id);
  return pool;
}

std::string Ippool::ConflictOf(int id) {
  try {
    const std::string other =
        FindConflict(Get(id, "interface_id"), Get(id, "server_ip"), Get(id, "netmask"))
            .value_or("");
    const int pool = GetIdByInterface(other);
    return pool < 0 ? other : Get(pool, "name");
  } catch (const std::exception& error) {
    // A conflict that cannot be looked up is shown as none, so one pool's failure does not cost
    // the caller the whole list.
    TUNVEX_ERROR("dhcp GetConflictNames fail: %s", error.what());
    return "";
  }
}

// The first interface or registered range, other than `own`, that overlaps the subnet.
std::optional<std::string> Ippool::FindConflict(const std::string& own, const std::string& address,
                                                const std::string& netmask) {
  int prefix_length = 0;
  Utils::ConvertNetmaskToCIDRbits(netmask.c_str(), prefix_length);
  for (const std::string& name : vosk::net::SubnetUtil().GetConflictNames(address, prefix_length)) {
    if (name != own) return name;
  }
  return std::nullopt;
}

int Ippool::AddConfig(std::string name, std::string type, std::string details,
                      bool enable_ip_assignment) {
  try {
    int id = -1;
    // The pool goes onto the system under the objects lock, so that a removal of its id comes
    // after all of it.
    Update([&] {
      id = LowestFreeId().value_or(-1);
      if (id < 0) TUNVEX_FAIL(InternalErrorException, "No free pool id");
      const Definition pool = {BridgeOf(id), name, type, details, enable_ip_assignment};
      // Outside the inner try: a definition that Stage refuses has put nothing on the system to
      // withdraw.
      const Staged staged = Stage(id, pool, false);
      try {
        Apply(id, pool, staged);
      } catch (...) {
        Withdraw(id);
        throw;
      }
    });
    return id;
  } catch (const DHCPRangeConflictException&) {
    throw;
  } catch (const TunvexException& error) {
    // Copied as the base type, which cuts off what a derived exception adds; the conflict above is
    // rethrown whole.
    throw TunvexException(error);
  }
}

void Ippool::SetConfig(std::string id, std::string name, std::string type, std::string details,
                       bool enable_ip_assignment, bool existing) {
  const int number = std::stoi(id);
  // Under the objects lock from the read to the last step on the system: a removal of the pool
  // comes before the edit, which then finds no pool, or after all of it.
  Update([&] {
    RequireLoaded();
    const Definition pool = {Get(number, "interface_id"), name, type, details,
                             enable_ip_assignment};
    // std::stoi reads "7x" as 7, so the number is written back and compared with the text. An
    // empty interface marks a reserved id, which cannot be edited.
    if (id != std::to_string(number) || !IsTaken(number) || pool.interface.empty()) {
      TUNVEX_FAIL(InternalErrorException, kNoSuchPool);
    }
    Apply(number, pool, Stage(number, pool, existing));
  });
}

PoolAddresses Ippool::Check(int id, const Definition& pool) {
  PoolAddresses addresses = AsBaseException([&] {
    return DerivePoolAddresses(EnumMap<TUNVEX_OBJECT_TYPE>::ToValue(pool.type), pool.details,
                               id == kOpenVPNPool);
  });
  if (pool.HoldsItsSubnet()) RequireNoConflict(pool.interface, addresses);
  return addresses;
}

void Ippool::RequireNoConflict(const std::string& interface, const PoolAddresses& addresses) {
  if (const auto other = FindConflict(interface, addresses.server_ip, addresses.netmask)) {
    const int id = GetIdByInterface(*other);
    if (id < 0) throw DHCPRangeConflictException(*other);
    // A conflict with a pool is told as JSON with its interface and name, one with another network
    // as the bare interface name.
    Json::Value pool;
    pool["interface_id"] = *other;
    pool["name"] = Get(id, "name");
    throw DHCPRangeConflictException(WriteJson(pool));
  }
  std::string wired;
  if (Utils::CheckCIDRConflict(addresses.server_ip, addresses.netmask, wired) &&
      wired != interface) {
    throw DHCPRangeConflictException(wired);
  }
}

Ippool::Staged Ippool::Stage(int id, const Definition& pool, bool existing) {
  Staged staged = {.addresses = Check(id, pool), .was_on = IsTaken(id) && Assigns(id)};
  // `was_on` is read before Store overwrites the flag. For a bridged pool that exists, off to on
  // gives false here, so Apply starts the bridge; on to on gives true, so Apply drops the NAT rule
  // and restarts the bridge; off to off gives true as well, which only drops the NAT rule.
  staged.running = existing && (staged.was_on || !pool.assigns);
  Store(id, pool, staged.addresses);
  // First, so that a full disk leaves the pool running as it was.
  SaveConfig();
  return staged;
}

void Ippool::Apply(int id, const Definition& pool, const Staged& staged) {
  if (staged.running) StopSNAT(std::to_string(id));
  // The subnet is taken from here on, also when something below fails to start.
  if (pool.HoldsItsSubnet()) RegisterRange(id, pool.interface);

  if (pool.interface == kOpenVPNInterface) {
    StartSNAT(std::to_string(id));
    MoveOpenVPNTo(staged.addresses.server_ip);
  } else if (pool.assigns) {
    TurnOn(id, pool.interface, staged.running);
  } else if (staged.was_on) {
    TakeOffSystem(pool.interface);
    SetNoIPAbilityToDefault(std::to_string(id));
  }
  SslVPNServer().UpdateSplitTunnelRoute(id);
}

void Ippool::TurnOn(int id, const std::string& interface, bool running) {
  // Written before the bridge starts, while the reload of the DHCP server waits until the bridge
  // is up.
  GenerateDHCPConf(std::to_string(id));
  if (running) {
    Restart(interface);
  } else {
    Start(interface);
  }
  StartSNAT(std::to_string(id));
  ReloadDhcpServer();
  RestartServices(interface.c_str());
}

// Each step is tried, whatever the others do: the caller is told of the failure that came first,
// and each that fails here has logged its reason.
void Ippool::Withdraw(int id) {
  const std::string interface = BridgeOf(id);
  // Dropping the entry comes last, since it frees the id that the other steps name. This runs
  // inside AddConfig's Update, so Update must bear being nested.
  const std::function<void()> steps[] = {
      [&] { StopSNAT(std::to_string(id)); },
      [&] { RemoveDHCPConf(interface); },
      [&] { DHCPUtils::RemoveRangeConf(interface); },
      [&] { Stop(interface); },
      [] { ReloadDhcpServer(); },
      [&] { Update([&] { Drop(id); }); },
  };
  for (const auto& step : steps) {
    try {
      step();
    } catch (const std::exception& error) {
      TUNVEX_ERROR("Failed to take back a part of pool [%d]: %s", id, error.what());
    }
  }
}

void Ippool::Drop(int id) {
  // Callers already hold the objects lock through Update, so the order of the two locks is objects
  // first, then the VPN configuration.
  VPNConf::HoldingLock([&] {
    SetNoIPAbilityToDefault(std::to_string(id));
    Forget(id);
    SaveConfig();
  });
}

void Ippool::RemoveConfig(std::string id) {
  const int number = boost::lexical_cast<int>(id);
  Update([&] {
    RequireLoaded();
    if (!IsTaken(number)) TUNVEX_FAIL(InternalErrorException, kNoSuchPool);
    if (number <= kDefaultPool) {
      TUNVEX_FAIL(InternalErrorException, "Cannot remove a built-in pool");
    }
    SetNoIPAbilityToDefault(std::to_string(number));
    StopSNAT(std::to_string(number));
    // Asked before Drop, which forgets the flag. A bridge or reload that fails throws here, so the
    // pool keeps its id and its removal can be tried again.
    if (Assigns(number)) TakeOffSystem(BridgeOf(number));
    Drop(number);
    // Before another pool can take the id.
    SslVPNServer().RemoveSplitTunnelRoute(number);
  });
}

}  // namespace VOSK::Tunvex
