#include <algorithm>
#include <set>
#include <tuple>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/tc/tc.h"
#include "tc/tc.h"
#include "utils/first_failure.h"
#include "utils/locker.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

// Above this, a deletion does not wait for the checker to start the marks again.
constexpr int kLastMarkWithoutForcedRebuild = 1023;

bool HasFirewallRules(const std::string& service) {
  return !MarksOwnSockets(Utils::StringToServiceType(service));
}

// In the place of the interface's rule with the same mark, if it has one. A mark that has just been
// handed out has none, and a rebuild of many clients would not want to look.
void PutRule(Json::Value& interface_entry, Json::Value rule, bool fresh = false) {
  Json::Value& rules = interface_entry["rule"];
  if (fresh) {
    rules.append(std::move(rule));
    return;
  }
  const Json::Value& mark = rule["mark"];
  const auto old = std::find_if(rules.begin(), rules.end(), [&](const Json::Value& other) {
    return other["mark"].asInt() == mark.asInt();
  });
  if (old == rules.end()) {
    rules.append(std::move(rule));
  } else {
    *old = std::move(rule);
  }
}

// Points `slot` at `value` for as long as it lives.
template <class T>
class Pointing {
 public:
  Pointing(T*& slot, T& value) : slot_(slot) { slot_ = &value; }
  Pointing(const Pointing&) = delete;
  Pointing& operator=(const Pointing&) = delete;
  ~Pointing() { slot_ = nullptr; }

 private:
  T*& slot_;
};

// A client stands once among the gathered, with the marks that it was given last.
void ForgetGathered(std::vector<ClientMarks>& gathered, const std::string& address) {
  std::erase_if(gathered, [&](const ClientMarks& client) { return client.address == address; });
}

}  // namespace

// Each operation holds the lock from before its first change, so that a lock which cannot be had
// fails it with nothing changed: no firewall rule stands for a client whose class is not saved.
void TC::AddUser(const std::string& user, const std::string& address, const std::string& service,
                 const std::string& interface) {
  HoldExclusive(kTcLock, lock_depth_, [&] {
    FirstFailure failure;
    bool blocked = false;
    failure.Try([&] { blocked = PlaceClient(user, address, service, interface); });
    if (!blocked) failure.Try([&] { AddUserBlockedAddressRule(user, address); });
    failure.Try([&] { UpdateTCRules(); });
    failure.Rethrow();
  });
}

void TC::AddUserTCRule(const std::string& user, const std::string& address,
                       const std::string& service, const std::string& interface) {
  PlaceClient(user, address, service, interface);
}

// Only packets that leave can be shaped: a download on the client's own interface, and an upload on
// whichever of the device's it takes.
bool TC::PlaceClient(const std::string& user, const std::string& address,
                     const std::string& service, const std::string& interface) {
  const MarkOwner client = Identify(user, address, service);
  const uint32_t limit = LimitOf(user, service);
  FirstFailure failure;
  bool blocked = false;
  failure.Try([&] { blocked = EvictFormerHolder(user, client); });

  int upload = 0;
  int download = 0;
  const bool registered = TakeMarks(client, upload, download);
  if (!IsInterfaceExist(interface)) AddInterfaceWithDefaultRule(interface, service);

  const int parent = GetServiceMark(client.service);
  for (Json::Value& entry : rules_) {
    const std::string name = entry["interface"].asString();
    if (!controller_->IsVPNIf(name)) {
      PutRule(entry, UserRule(upload, parent, limit), !registered);
    } else if (name == interface) {
      PutRule(entry, UserRule(download, parent, limit), !registered);
    }
  }
  if (rebuild_ != nullptr) {
    ForgetGathered(rebuild_->clients, address);
    rebuild_->clients.push_back(
        {address, static_cast<uint32_t>(upload), static_cast<uint32_t>(download)});
  } else if (registered) {
    controller_->RestoreTCIptableRule(address, upload, download);
  } else {
    controller_->AddTCIptableRule(address, upload, download);
  }
  failure.Rethrow();
  return blocked;
}

void TC::GetUserMarkAndAddTCRule(const std::string& user, const std::string& key,
                                 const std::string& service, int& upload, int& download) {
  if (GetOnlineUserMark(user, key, upload, download)) return;
  HoldExclusive(kTcLock, lock_depth_, [&] {
    const MarkOwner client = Identify(user, key, service);
    const uint32_t limit = LimitOf(user, service);
    TakeMarks(client, upload, download);

    const int parent = GetServiceMark(client.service);
    for (Json::Value& entry : rules_) {
      if (controller_->IsVPNIf(entry["interface"].asString())) continue;
      for (const int mark : {upload, download}) PutRule(entry, UserRule(mark, parent, limit));
    }
    UpdateTCRules();
  });
}

void TC::HandOutMarks(MarkOwner client, int& upload, int& download) {
  client.direction = VPN_TRAN_UPLOAD;
  upload = HandOutMark(client);
  client.direction = VPN_TRAN_DOWNLOAD;
  download = HandOutMark(client);
}

bool TC::TakeMarks(const MarkOwner& client, int& upload, int& download) {
  if (FindMarks(client.uid, client.address, upload, download)) return true;
  const bool left = marks_["total"].asInt() + 2 <= vosk::tc::kLastMark;
  if (!left && rebuild_ == nullptr) {
    TUNVEX_ERROR("No mark is left for [%s]: rebuild the TC rules now", client.address.c_str());
    RebuildTCRule();
    // The rebuild has placed the client if its connection is on record.
    if (FindMarks(client.uid, client.address, upload, download)) return true;
  }
  HandOutMarks(client, upload, download);
  return false;
}

// A tunnel address has one holder. If another is registered, its logout never arrived.
bool TC::EvictFormerHolder(const std::string& user, const MarkOwner& client) {
  Owners former = MarksAt(client.address);
  std::erase_if(former, [&](const auto& mark) {
    const MarkOwner& owner = mark.second;
    return MarksOwnSockets(owner.service) ||
           (owner.uid == client.uid && owner.service == client.service);
  });
  if (former.empty()) return false;
  FirstFailure failure;
  failure.Try([&] { RemoveMarks(former); });
  failure.Try([&] { controller_->ClearBlockIptableRule(client.address); });
  // In a rebuild the new holder is online already, and its blocks have just gone with the old ones.
  failure.Try([&] { AddUserBlockedAddressRule(user, client.address); });
  failure.Rethrow();
  return true;
}

void TC::DelUser(const std::string& user, const std::string& address, const std::string& service) {
  HoldExclusive(kTcLock, lock_depth_, [&] {
    FirstFailure failure;
    failure.Try([&] { DelUserTCRule(user, address, service); });
    if (HasFirewallRules(service)) failure.Try([&] { DelUserBlockedAddressRule(user, address); });
    failure.Try([&] { UpdateTCRules(); });
    failure.Rethrow();
  });
}

void TC::DelUserTCRule(const std::string& /*user*/, const std::string& address,
                       const std::string& /*service*/) {
  FirstFailure failure;
  if (marks_["total"].asInt() > kLastMarkWithoutForcedRebuild)
    failure.Try([&] { RebuildTCRule(); });
  // After a rebuild too: it brings the client back if its connection is still on record.
  failure.Try([&] { RemoveMarks(MarksAt(address)); });
  failure.Rethrow();
}

void TC::RemoveMarks(const Owners& marks) {
  if (observer_ != nullptr && !marks.empty() && rebuild_ == nullptr) observer_->BeforeClassesGo();
  std::set<int> gone;
  for (const auto& [mark, owner] : marks) gone.insert(mark);
  if (!gone.empty()) RemoveMarksFromTCRule(gone);
  FirstFailure failure;
  for (const auto& [mark, mark_owner] : marks) {
    const std::string key = std::to_string(mark);
    const MarkOwner& owner = mark_owner;
    marks_["user"].removeMember(key);
    if (const auto keys = marks_at_.find(owner.address); keys != marks_at_.end()) {
      keys->second.erase(key);
      if (keys->second.empty()) marks_at_.erase(keys);
    }
    if (MarksOwnSockets(owner.service)) continue;
    if (rebuild_ != nullptr) {
      ForgetGathered(rebuild_->clients, owner.address);
      continue;
    }
    failure.Try([&] { controller_->DelTCIptableRule(owner.direction, owner.address, key); });
  }
  failure.Rethrow();
}

// After a power cycle, or a daemon that was down when clients left, the tables still hold clients
// whom the system no longer knows, and a new login would bring their classes back with its own. A
// web-portal connection's key is the reverse proxy's own: any open connection of its user holds it.
void TC::ForgetOfflineOwners() {
  try {
    std::vector<CntDbHelper::Conf> online;
    repository_->ListOnlineUser(online);
    std::set<std::tuple<uint32_t, TUNVEX_VPN_TYPE, std::string>> holders;
    for (const CntDbHelper::Conf& connection : online) {
      const TUNVEX_VPN_TYPE service = Utils::StringToServiceType(connection.protocol);
      const std::string key = service == TUNVEX_VPN_WEBPORTAL ? "" : connection.signature;
      try {
        holders.emplace(UidOf(connection.username), service, key);
      } catch (const TunvexException&) {
        // A user whom the device has forgotten holds nothing.
      }
    }
    Owners gone;
    for (const auto& [address, keys] : marks_at_) {
      for (const auto& [mark, owner] : MarksAt(address)) {
        const std::string key = owner.service == TUNVEX_VPN_WEBPORTAL ? "" : owner.address;
        if (!holders.contains({owner.uid, owner.service, key})) gone.emplace_back(mark, owner);
      }
    }
    if (gone.empty()) return;
    TUNVEX_ERROR("Forget the TC rules of %zu marks whose owners are offline", gone.size());
    HoldExclusive(kTcLock, lock_depth_, [&] {
      {
        // The chains are replaced below, rather than emptied rule by rule.
        Rebuild forgetting;
        const Pointing replacing(rebuild_, forgetting);
        RemoveMarks(gone);
      }
      FirstFailure failure;
      failure.Try([&] { UpdateTCRules(); });
      failure.Try([&] { controller_->ReplaceTCIptableRule(FirewallClients()); });
      failure.Rethrow();
    });
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Failed to forget the offline clients' TC rules: %s", error.what());
  }
}

std::vector<ClientMarks> TC::FirewallClients() const {
  std::vector<ClientMarks> clients;
  for (const auto& [address, keys] : marks_at_) {
    ClientMarks client = {address};
    for (const auto& [mark, owner] : MarksAt(address)) {
      if (MarksOwnSockets(owner.service)) continue;
      (owner.direction == VPN_TRAN_UPLOAD ? client.upload : client.download) = mark;
    }
    if (client.upload != 0 && client.download != 0) clients.push_back(std::move(client));
  }
  return clients;
}

void TC::UpdateTCRules() { UpdateTCRules(nullptr); }

void TC::UpdateTCRules(Tables* former) {
  // Nothing is written yet: the tables in memory are all that must go back.
  const auto reinstate = [&] {
    if (former != nullptr) SwapTables(*former);
  };
  try {
    std::vector<TUNVEX_VPN_TYPE> enabled;
    Utils::ListEnableVPNService(enabled);
    if (enabled.empty()) return controller_->UpdateTCRuleToSystem(Json::nullValue);
    RemoveNonExistIfaceFromTCRule();
  } catch (const TunvexException&) {
    reinstate();
    throw;
  }
  // A rebuild, the one caller with `former` tables, holds the lock already.
  HoldExclusive(kTcLock, lock_depth_, [&] {
    try {
      Save();
      InstallRules();
    } catch (const TunvexException&) {
      if (former == nullptr) throw;
      reinstate();
      try {
        Save();
      } catch (const TunvexException& error) {
        TUNVEX_ERROR("Failed to put the former TC tables back: %s", error.what());
      }
      throw;
    }
  });
}

// The platform keeps a class whose mark stays, with its bytes, and cannot know of the new owner.
void TC::InstallRules() {
  if (!stale_classes_) return controller_->UpdateTCRuleToSystem(rules_);
  controller_->RenewTCRuleToSystem(rules_);
  stale_classes_ = false;
  if (observer_ != nullptr) observer_->AfterAllClassesWent();
}

// Everything is worked out before anything changes, and then the classes and the chains are each
// replaced in one step: no client who stays online is unforwarded, unshaped or uncounted meanwhile.
void TC::RebuildTCRule() {
  HoldExclusive(kTcLock, lock_depth_, [&] { RebuildHoldingTheLock(); });
}

void TC::RebuildHoldingTheLock() {
  // First, so that a database that fails leaves the rules in force.
  std::vector<CntDbHelper::Conf> online;
  repository_->ListOnlineUser(online);

  Tables installed = {rules_, marks_, marks_at_, stale_classes_};
  GenAllDefaultTCRule();
  GenDefaultUserMark();
  Rebuild rebuild;
  AskAtOnce(online, rebuild);
  {
    const Pointing gathering(rebuild_, rebuild);
    for (const CntDbHelper::Conf& connection : online) {
      if (HasFirewallRules(connection.protocol)) RebuildClient(connection);
    }
  }

  // The last reading of the classes in force, against the tables that they were made from.
  if (observer_ != nullptr) {
    SwapTables(installed);
    observer_->BeforeClassesGo();
    SwapTables(installed);
  }
  // The marks lead to the new classes only once these are in place. Should they fail, the former
  // tables come back and the marks stay: nobody is left unshaped and uncounted.
  UpdateTCRules(&installed);
  try {
    controller_->ReplaceTCIptableRule(rebuild.clients);
  } catch (const TunvexException&) {
    PutBack(installed);
    throw;
  }
  controller_->WebPortalRebuildTC();
  controller_->RemoteDesktopRebuildTC();
}

// The new classes are in, and the marks that lead to them are not, or not all: each former owner's
// mark would lead to a new owner's class. The former tables come back, with classes made anew for
// them, and their marks whole.
void TC::PutBack(Tables& former) {
  if (observer_ != nullptr) observer_->BeforeClassesGo();
  SwapTables(former);
  stale_classes_ = true;
  FirstFailure failure;
  failure.Try([&] { Save(); });
  failure.Try([&] { InstallRules(); });
  failure.Try([&] { controller_->ReplaceTCIptableRule(FirewallClients()); });
  try {
    failure.Rethrow();
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to put the former TC rules back: %s", error.what());
  }
}

// All at once: a connection to the database for each of a thousand users would take longer than
// the rest of the rebuild. What cannot be had so is asked for by each client, whose failure tells.
void TC::AskAtOnce(const std::vector<CntDbHelper::Conf>& online, Rebuild& rebuild) {
  std::set<std::string> users;
  std::set<std::pair<std::string, std::string>> limits;
  for (const CntDbHelper::Conf& connection : online) {
    if (!HasFirewallRules(connection.protocol)) continue;
    users.insert(connection.username);
    limits.emplace(connection.username, connection.protocol);
  }
  try {
    // One reading of the name service serves both.
    const Utils::KnownUsers known = repository_->FindUsers(users);
    repository_->GetUsersUid(known, rebuild.uids);
    repository_->GetUsersLimitSpeed(limits, known, rebuild.limits);
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Failed to ask for the users' ids and speed limits at once: %s", error.what());
    rebuild.uids.clear();
    rebuild.limits.clear();
  }
}

void TC::SwapTables(Tables& other) {
  rules_.swap(other.rules);
  marks_.swap(other.marks);
  marks_at_.swap(other.marks_at);
  std::swap(stale_classes_, other.stale);
}

void TC::RebuildClient(const CntDbHelper::Conf& connection) {
  try {
    const std::string interface =
        controller_->FindServiceInterface(connection.signature, connection.protocol);
    if (interface.empty()) throw TunvexException("Not online user");
    AddUserTCRule(connection.username, connection.signature, connection.protocol, interface);
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Error: Failed to rebuild the user [%s] TC Rule: [%s], skip it",
                 connection.username.c_str(), error.what());
  }
}

}  // namespace VOSK::Tunvex
