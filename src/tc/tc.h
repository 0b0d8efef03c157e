#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/paths.h"
#include "tc/tc_machine_control.h"
#include "tc/tc_repository.h"
#include "tc/tc_tables.h"
#include "traffic/block_address.h"
#include "utils/first_failure.h"
#include "utils/locker.h"

namespace VOSK::Tunvex {

// Its presence asks the daemon's checker for a rebuild.
inline constexpr char kTcRebuildMarker[] = TUNVEX_PRIVATE_RUN "/tunvex_tc_rebuild";

// Who is shaped, and how: the rule table (tc.json), which says what classes each interface has, and
// the mark table (mark.json), which says whom each class belongs to. Both outlive the daemon. For
// one thread; it waits for the programs that it runs and for its lock file, and throws
// TunvexException. A service is given by its TUNVEX_VPN_TYPE name.
class TC {
 public:
  // The bytes that one user's class has sent since it was made.
  struct Counter {
    std::string interface;
    int mark = 0;
    MarkOwner owner;
    uint64_t bytes = 0;
  };

  // For whoever keeps account of the counters. Neither call may throw.
  class CounterObserver {
   public:
    // Some classes are about to go: the last chance to read them.
    virtual void BeforeClassesGo() = 0;
    // All of them went, and their marks will come back with new owners.
    virtual void AfterAllClassesWent() = 0;

   protected:
    ~CounterObserver() = default;
  };

  // Marks with their owners.
  using Owners = std::vector<std::pair<int, MarkOwner>>;

  TC();
  // Takes both over.
  TC(TCMachineController* controller, TCRepository* repository);
  virtual ~TC() = default;

  // The tables (tc.cpp). Only Save, InitAll and GenAllConfig write them, and only InitAll installs
  // anything: what forgetting the users who are offline changes.

  // Loads the tables, or regenerates both when either is missing or broken. Of the users, only
  // those whom an open connection record holds stay.
  void InitAll();
  void Load();
  void Save();
  void GenAllConfig();
  void GenAllDefaultTCRule();
  void GenDefaultUserMark();
  void GenServiceDefaultRule(Json::Value& out) const;

  void AddInterfaceWithDefaultRule(const std::string& interface, const std::string& service);
  bool IsInterfaceExist(const std::string& interface) const;
  void RemoveNonExistIfaceFromTCRule();
  // Also drops each interface that is left with a single service's rule.
  void RemoveMarkFormTCRule(int mark);
  // The same for many marks at once.
  void RemoveMarksFromTCRule(const std::set<int>& marks);

  static int GetServiceMark(TUNVEX_VPN_TYPE service);
  // The users' marks in the saved mark table, for whoever checks it against the system. None when
  // it cannot be read.
  static Owners SavedUserMarks();
  // No mark is handed out twice between two regenerations.
  int GetNewUserMark(const std::string& user, const std::string& address,
                     const std::string& service, VPNTranType direction);
  // True when the user has both marks at this address. A missing one is 0.
  bool GetOnlineUserMark(const std::string& user, const std::string& address, int& upload,
                         int& download);

  // The clients (tc_users.cpp). An operation of several steps tries them all, so that one failure
  // leaves nobody else unlimited or unblocked, and then throws the first.

  // Adding a registered client again renews its limit.
  void AddUser(const std::string& user, const std::string& address, const std::string& service,
               const std::string& interface);
  // Removes whoever has the address.
  void DelUser(const std::string& user, const std::string& address, const std::string& service);
  // For a service that marks its own sockets, and knows the connection by `key`.
  void GetUserMarkAndAddTCRule(const std::string& user, const std::string& key,
                               const std::string& service, int& upload, int& download);
  // These two change the firewall and the tables in memory; UpdateTCRules must follow.
  void AddUserTCRule(const std::string& user, const std::string& address,
                     const std::string& service, const std::string& interface);
  void DelUserTCRule(const std::string& user, const std::string& address,
                     const std::string& service);
  // Saves the tables and installs the rules, or clears them while no service is enabled.
  void UpdateTCRules();
  // Starts from the defaults, and gives the online clients new marks.
  void RebuildTCRule();

  // Blocked addresses (tc_blocking.cpp).

  void SetBlockedAddressRule(const std::string& user, const std::string& address, bool add);
  void AddUserBlockedAddressRule(const std::string& user, const std::string& address);
  void DelUserBlockedAddressRule(const std::string& user, const std::string& address);
  // Also ends the remote-desktop sessions whose target is blocked.
  void RebuildBlockedAddressRule();

  // The counters (tc_counters.cpp). They are totals, and reading never resets them.

  std::vector<Counter> ReadCounters();
  // The same summed up: {"UID": {"ADDRESS": {"upload": BYTES, "download": BYTES}}} for the users,
  // and {"-TYPE": {"upload": BYTES, "download": BYTES, "ADDRESS": 1}} for the services.
  void GetTrafficData(Json::Value& out);
  // Adds one interface's counters to such a document.
  void GetInterfacesTrafficData(const std::string& interface, Json::Value& out);
  // Null for none.
  void SetCounterObserver(CounterObserver* observer) { observer_ = observer; }

 private:
  void AppendInterface(const std::string& interface, Json::Value rules);
  int HandOutMark(const MarkOwner& owner);
  Owners MarksAt(const std::string& address) const;
  // GetOnlineUserMark, for a user whose id is known.
  bool FindMarks(uint32_t uid, const std::string& address, int& upload, int& download) const;

  MarkOwner Identify(const std::string& user, const std::string& address,
                     const std::string& service);
  uint32_t UidOf(const std::string& user);
  uint32_t LimitOf(const std::string& user, const std::string& service);
  void IndexMarks();
  // AddUserTCRule. Whether it set the client's blocks anew, as an eviction does.
  bool PlaceClient(const std::string& user, const std::string& address, const std::string& service,
                   const std::string& interface);
  void HandOutMarks(MarkOwner client, int& upload, int& download);
  // Whether the client had its marks already. When it needs new ones and none are left, the marks
  // start again at once: its firewall rules and its classes cannot wait for the checker.
  bool TakeMarks(const MarkOwner& client, int& upload, int& download);
  // Whether there was one, whose eviction sets the client's blocks anew.
  [[nodiscard]] bool EvictFormerHolder(const std::string& user, const MarkOwner& client);
  void RemoveMarks(const Owners& marks);
  void ForgetOfflineOwners();
  // The clients that the firewall should lead to their classes, by the mark table.
  std::vector<ClientMarks> FirewallClients() const;
  void RebuildClient(const CntDbHelper::Conf& connection);
  void RebuildHoldingTheLock();
  void InstallRules();
  // The state that the installed classes were made from.
  struct Tables {
    Json::Value rules;
    Json::Value marks;
    std::map<std::string, std::set<std::string>> marks_at;
    bool stale = false;
  };
  void SwapTables(Tables& other);
  // After the marks of a rebuild failed: the `former` tables, their classes and their marks.
  void PutBack(Tables& former);
  // UpdateTCRules, which puts the `former` tables back in memory and on disk when it fails.
  void UpdateTCRules(Tables* former);

  // The networks of the addresses that are blocked for the clients, by client address.
  std::vector<ClientBlock> GatherBlocks(std::vector<CntDbHelper::Conf>::const_iterator first,
                                        std::vector<CntDbHelper::Conf>::const_iterator last,
                                        FirstFailure& failure);
  // Whoever took a name's former addresses, or went without, gets the new from a rebuild of the
  // blocks.
  static void AskForTheBlocks() noexcept;
  // Ends a remote-desktop session whose target has become blocked, or whose names are not known
  // by `deadline`: one for all the sessions of a rebuild, so that a silent name server holds the
  // rebuild up by one bound, not by one for each session.
  void KickIfBlocked(const CntDbHelper::Conf& session, Clock::TimePoint deadline);
  void ReadCounters(const std::string& interface, std::vector<Counter>& out);

  Json::Value marks_;
  Json::Value rules_;
  uint32_t max_rate_ = 0;
  std::unique_ptr<TCRepository> repository_;
  std::unique_ptr<TCMachineController> controller_;
  CounterObserver* observer_ = nullptr;
  // No name server delays a login or a rebuild, nor anybody queued behind one: they take each
  // name's latest addresses, and a rebuild of the blocks waits a bounded time only for a name that
  // has none yet.
  BlockNames names_{AskForTheBlocks};
  // The installed classes are those of an earlier mark table, and hold its owners' bytes.
  bool stale_classes_ = false;
  // The keys of the users' marks in the mark table, by the address that each was handed out to.
  std::map<std::string, std::set<std::string>> marks_at_;
  // What a rebuild gathers while it works the tables out: the clients' firewall rules, which
  // replace the chains at once, and the repository's answers, which it takes as they were at its
  // start.
  struct Rebuild {
    std::vector<ClientMarks> clients;
    std::map<std::string, uint32_t> uids;
    std::map<std::pair<std::string, std::string>, uint32_t> limits;
  };
  Rebuild* rebuild_ = nullptr;
  // The operations under way that hold the lock on the tables, which only the outermost takes.
  HoldDepth lock_depth_;
  // Fills the rebuild's answers of the repository for these connections.
  void AskAtOnce(const std::vector<CntDbHelper::Conf>& online, Rebuild& rebuild);
};

}  // namespace VOSK::Tunvex
