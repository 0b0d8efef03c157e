// The pool table and its files, without a network.

#include "object/ippool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/lexical_cast.hpp>

#include "include/paths.h"
#include "object/ippool_services.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kSslDaemonFile[] = TUNVEX_ETC "/sslvpn/vpnserver.conf";

// Joins the derived fields into one string, "server begin-end netmask cidr", so that one
// comparison covers them all. An exception from DerivePoolAddresses passes straight through, which
// the refusal test relies on.
std::string Derive(TUNVEX_OBJECT_TYPE type, const char* details, bool openvpn = false) {
  const PoolAddresses pool = DerivePoolAddresses(type, details, openvpn);
  return pool.server_ip + " " + pool.ip_begin + "-" + pool.ip_end + " " + pool.netmask + " " +
         pool.cidr;
}

// Overwrites the whole text of flags instead of changing one of them, so a caller must spell out
// the state of every id it cares about. An Ippool built afterwards sees the new flags.
void SetTakenFlags(const std::string& flags) {
  VPNConf conf("ippool");
  conf.SetText("used_interface", flags);
  conf.Save();
}

TEST(Ippool, DerivesAddressesFromADefinition) {
  // Host bits are dropped, so .77/24 becomes the network .0/24. The server takes the first host,
  // .1, and clients get .2 to .254, which leaves out the broadcast address .255.
  EXPECT_EQ(Derive(TUNVEX_OBJECT_SUBNET, "192.168.10.77/24"),
            "192.168.10.1 192.168.10.2-192.168.10.254 255.255.255.0 192.168.10.0/24");
  // With the OpenVPN flag the server address is the network address itself, and the clients start
  // one lower, at .1.
  EXPECT_EQ(Derive(TUNVEX_OBJECT_SUBNET, "10.8.0.0/24", true),
            "10.8.0.0 10.8.0.1-10.8.0.254 255.255.255.0 10.8.0.0/24");
  // The smallest subnet that still holds a client: of .4 to .7, the network takes .4, the server
  // .5 and the broadcast .7, which leaves .6 as both ends of the range.
  EXPECT_EQ(Derive(TUNVEX_OBJECT_SUBNET, "10.0.0.4/30"),
            "10.0.0.5 10.0.0.6-10.0.0.6 255.255.255.252 10.0.0.4/30");
  for (const char* range : {"10.1.0.10 - 10.1.0.20", "10.1.0.10-10.1.0.20"}) {
    EXPECT_EQ(Derive(TUNVEX_OBJECT_IPRANGE, range),
              "10.1.0.11 10.1.0.12-10.1.0.19 255.255.255.224 10.1.0.0/27");
  }
}

TEST(Ippool, RefusesADefinitionThatIsMalformedOrHoldsNoClient) {
  // A /31 or /32 has no room for a server and a client beside the network and broadcast addresses.
  // "-1" and "33" do parse as numbers, so it is their range that is refused.
  for (const char* subnet : {"", "10.0.0.0", "10.0.0/24", "10.0.0.0/24/8", "10.0.0.0/0",
                             "10.0.0.0/-1", "10.0.0.0/31", "10.0.0.0/33", "255.255.255.255/32"}) {
    EXPECT_THROW(Derive(TUNVEX_OBJECT_SUBNET, subnet), InternalErrorException) << subnet;
  }
  for (const char* range : {"10.0.0.1", "10.0.0.1 - x", "10.0.0.9 - 10.0.0.1",
                            "10.0.0.1 - 10.0.0.3", "0.0.0.0 - 0.0.0.0", "10.0.0.1 - 192.0.0.1"}) {
    EXPECT_THROW(Derive(TUNVEX_OBJECT_IPRANGE, range), InternalErrorException) << range;
  }
  // A prefix that is no number at all fails in the conversion, so the exception has another type
  // than for the malformed texts above. Callers that catch only InternalErrorException do not
  // catch it.
  EXPECT_THROW(Derive(TUNVEX_OBJECT_SUBNET, "10.0.0.0/x"), boost::bad_lexical_cast);
  EXPECT_FAILS(Derive(TUNVEX_OBJECT_FQDN, "vpn.example"), InternalErrorException,
               "Failed to translate ip");
}

TEST(Ippool, KnowsAndSavesOnlyTheTakenIds) {
  // Pool 4 is in the objects file but its id is not marked as taken in the settings, so the table
  // does not know it and the save drops it. The file must be written before the Ippool is built,
  // as the object reads it then.
  WriteText(kObjectsFile, R"({"3": {"interface_id": "vbr3", "cidr": "10.3.0.0/24", "enable": "Yes",
                                    "enable_ip_assignment": "yes", "name": null},
                              "4": {"interface_id": "vbr4", "cidr": "10.4.0.0/24"}})");
  Ippool pools;
  EXPECT_EQ(pools.GetIdByInterface("vbr3"), 3);
  EXPECT_EQ(pools.GetIdByInterface("vbr4"), -1);
  EXPECT_TRUE(pools.CheckCIDRInPool("10.3.0.0/24"));
  EXPECT_FALSE(pools.CheckCIDRInPool("10.4.0.0/24"));
  pools.SaveConfig();

  // Ids 0 to 2 are taken but were missing from the file, and the save writes them all the same,
  // pool 0 with its full set of 11 members. The flag values are compared by case: "Yes" does not
  // count as yes and is stored as "no".
  EXPECT_THAT(StoredPools().getMemberNames(), ElementsAre("0", "1", "2", "3"));
  EXPECT_EQ(StoredPools()["0"].size(), 11);
  EXPECT_EQ(StoredPools()["3"]["enable"], "no");
  EXPECT_EQ(StoredPools()["3"]["enable_ip_assignment"], "yes");
}

TEST(Ippool, HandsOutTheLowestFreeIdUntilThereIsNone) {
  EXPECT_EQ(Ippool().FindUnusedInterfaceId(), 4);
  // These are 127 flags, and the two leading zeros are not handed out: the first call gives 127,
  // one past the last index of the text, and the second gives -1. The first call therefore already
  // marks its id as taken in the object.
  SetTakenFlags("00" + std::string(125, '1'));
  Ippool pools;
  EXPECT_EQ(pools.FindUnusedInterfaceId(), 127);
  EXPECT_EQ(pools.FindUnusedInterfaceId(), -1);
  pools.SaveConfig();

  // The save comes before this copy, so any later difference would come from the two failing
  // calls. They report a full table in different ways: AddSystemLanConfig returns -1, while
  // AddConfig throws.
  const std::string before = ReadText(kObjectsFile);
  EXPECT_EQ(pools.AddSystemLanConfig("br0", "LAN", "subnet", "10.1.0.0/24", true), -1);
  EXPECT_FAILS(pools.AddConfig("more", "subnet", "10.1.0.0/24", false), TunvexException,
               "No free pool id");
  EXPECT_EQ(ReadText(kObjectsFile), before);
}

TEST(Ippool, NeverSavesOverADamagedFileButDoesReplaceAMissingOne) {
  // The extra pool gets id 4, so that the removal below names a pool that exists and fails because
  // of the damaged file, not because of an unknown id.
  Ippool().AddConfig("spare", "subnet", "10.1.0.0/24", false);
  ReplaceProgram(kIppoolScript);
  const std::string settings = ReadText(kSettingsFile);
  // The samples go from text that is no JSON (cut short or empty) to valid JSON of the wrong
  // shape: an array at the top, a pool that is no object, and members that are not strings. Even a
  // listing is refused for each of them.
  for (const std::string& damaged :
       Lines{ReadText(kObjectsFile).substr(0, 300), "", "[1]", R"({"3": []})", R"({"3": "vbr3"})",
             R"({"3": {"name": []}})", R"({"3": {"enable": true}})", R"({"3": {"cidr": 5}})"}) {
    SCOPED_TRACE(damaged);
    WriteText(kObjectsFile, damaged);
    EXPECT_FAILS(ListPools(), InternalErrorException, "Ippool SaveConfig fail");
    EXPECT_THROW(Ippool().AddConfig("new", "subnet", "10.2.0.0/24", true), TunvexException);
    EXPECT_THROW(Ippool().RemoveConfig("4"), TunvexException);
    EXPECT_THROW(Ippool().StartAll(), TunvexException);
    EXPECT_EQ(ReadText(kObjectsFile), damaged);
  }
  // Each operation failed before it changed an id flag or ran the pool script, so neither the
  // settings nor the system is left ahead of the table.
  EXPECT_EQ(ReadText(kSettingsFile), settings);
  EXPECT_THAT(CallsOf(kIppoolScript), IsEmpty());

  // A missing file, unlike a damaged one, is rebuilt from the flags in the settings: the four
  // stock pools and pool 4, which makes five.
  Shell(std::string("rm ") + kObjectsFile);
  EXPECT_EQ(ListPools().size(), 5);
}

TEST(Ippool, TakesNoIdAndFreesNoneWhenTheObjectsFileCannotBeWritten) {
  ReplaceProgram(kIppoolScript);
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  const std::string settings = ReadText(kSettingsFile);
  // A directory now stands where the save puts its temporary file, and the entry inside keeps it
  // from being removed as an empty one. The objects file itself can still be read, so it is the
  // write that fails.
  Shell(std::string("mkdir -p ") + kObjectsFile + ".tmp/in-the-way");
  EXPECT_FAILS(Ippool().AddConfig("five", "subnet", "10.5.0.0/24", false), TunvexException,
               "Ippool SaveConfig fail");
  EXPECT_FAILS(Ippool().RemoveConfig("4"), InternalErrorException, "Ippool SaveConfig fail");
  EXPECT_EQ(ReadText(kSettingsFile), settings);

  Shell(std::string("rm -r ") + kObjectsFile + ".tmp");
  // Pool 4 survived its failed removal, and the failed addition did not use up id 5, as the next
  // one gets it.
  EXPECT_EQ(Ippool().GetIdByInterface("vbr4"), 4);
  EXPECT_EQ(Ippool().AddConfig("five", "subnet", "10.5.0.0/24", false), 5);
}

// A listing, a save or an edit of an object built earlier brings back nothing that another writer
// has changed since.
TEST(Ippool, KeepsWhatAnotherWriterChangedAfterAnObjectWasBuilt) {
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  Ippool().AddConfig("five", "subnet", "10.5.0.0/24", false);
  const std::string objects = ReadText(kObjectsFile);
  const std::string settings = ReadText(kSettingsFile);
  // A save puts a new file in place of the old one, so its inode number shows a rewrite even where
  // the text stays the same.
  const auto inode = [] { return Shell(std::string("stat -c %i ") + kObjectsFile); };

  const std::pair<const char*, std::function<void()>> changes[] = {
      {"added", [] { EXPECT_EQ(Ippool().AddConfig("six", "subnet", "10.6.0.0/24", false), 6); }},
      {"removed", [] { Ippool().RemoveConfig("5"); }},
      {"edited", [] { Ippool().SetConfig("5", "new", "subnet", "10.50.0.0/24", false, true); }},
  };
  for (const auto& [change_name, change] : changes) {
    // Each change meets each way of writing: a listing, a plain save, an update of the enable
    // flags and an edit. Both files are put back every round, because the id flags and the table
    // must agree.
    for (int write = 0; write < 4; ++write) {
      SCOPED_TRACE(std::string(change_name) + " " + std::to_string(write));
      WriteText(kObjectsFile, objects);
      WriteText(kSettingsFile, settings);
      // This object reads the table before the change, so what it holds is out of date by the time
      // it writes.
      Ippool earlier;
      change();
      Json::Value expected = StoredPools();
      const std::string unchanged = inode();
      switch (write) {
        case 0: {
          Json::Value listed;
          earlier.GetConfig(listed);
          // The listing shows the table as it is now, not as it was when the object was built: 7
          // pools after the addition, 5 after the removal and 6 after the edit.
          EXPECT_EQ(listed.size(), expected.size());
          EXPECT_EQ(inode(), unchanged);
          break;
        }
        case 1:
          earlier.SaveConfig();
          break;
        case 2:
          earlier.UpdateEnable();
          break;
        default:
          // The edit is of pool 4, which none of the changes touches, so the result must hold both
          // the other writer's change and the new name.
          earlier.SetConfig("4", "renamed", "subnet", "10.4.0.0/24", false, true);
          expected["4"]["name"] = "renamed";
      }
      EXPECT_EQ(StoredPools(), expected);
    }
  }
}

TEST(Ippool, IsNeitherBroughtBackNorReplacedByTheSaveOfAnObjectBuiltBefore) {
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  Ippool editing;
  Ippool().RemoveConfig("4");
  // This alters pool 4 in memory alone. The save then finds that the pool has gone from the file
  // and refuses, where writing the object's table would bring it back.
  editing.GenerateRangeMask("4", TUNVEX_OBJECT_SUBNET, "10.40.0.0/24");
  EXPECT_FAILS(editing.SaveConfig(), InternalErrorException, "Ippool SaveConfig fail");
  EXPECT_FALSE(StoredPools().isMember("4"));

  Ippool adding;
  // The id is reserved in this object and not on disk, so the other writer is given 4 as well.
  // Whoever saves second is refused and the first pool stays.
  EXPECT_EQ(adding.FindUnusedInterfaceId(), 4);
  Ippool().AddConfig("the other's", "subnet", "10.4.0.0/24", false);
  EXPECT_FAILS(adding.SaveConfig(), InternalErrorException, "Ippool SaveConfig fail");
  EXPECT_TRUE(Logged("pool [4] has been added or removed meanwhile"));
  EXPECT_EQ(StoredPools()["4"]["name"], "the other's");
}

// Another pool takes the id that a removal frees, and its owner gives it a split-tunnel route as
// soon as it has it: the removal drops the routes to its own pool before the id is free, so the new
// pool's route stays. The removal is held up at its read of the SSL VPN's file.
TEST(Ippool, ARemovalKeepsTheRouteOfThePoolThatTakesTheIdItFrees) {
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  SslVPNServer ssl;
  ssl.SetDefaultRouteInfo("4");
  ssl.SaveConfig();
  // While the test holds the lock on the file, a save through SslVPNServer would be held up by it,
  // so the route is then written straight into the JSON.
  const auto add_route = [](bool holding_the_file) {
    if (!holding_the_file) {
      SslVPNServer owner;
      owner.SetDefaultRouteInfo("4 new");
      return owner.SaveConfig();
    }
    Json::Value file = ParseJson(ReadText(kSslDaemonFile)).value();
    file["vpn"]["route"]["rules"].append("4 new");
    WriteText(kSslDaemonFile, WriteJson(file));
  };

  // The lock sits in an optional so that it can be dropped halfway through the test. That must
  // happen before the removal is waited for, since the removal cannot get past the file until
  // then.
  std::optional<Locker> held(std::in_place, kSslDaemonFile);
  held->ExLock();
  std::future<void> removal = std::async(std::launch::async, [] { Ippool().RemoveConfig("4"); });
  ASSERT_TRUE(Eventually([] { return !StoredPools().isMember("4"); }));
  std::future<int> other = std::async(std::launch::async, [] {
    return Ippool().AddConfig("new four", "subnet", "10.44.0.0/24", false);
  });
  // Either order is accepted: the new pool may get the id while the removal is still held up, or
  // after it has ended. The route is added at the matching moment, as soon as the new pool exists,
  // and must survive in both cases.
  const bool during_the_removal =
      Eventually([] { return StoredPools().isMember("4"); }, std::chrono::seconds(2));
  if (during_the_removal) add_route(true);
  held.reset();
  EXPECT_NO_THROW(removal.get());
  EXPECT_EQ(other.get(), 4);
  if (!during_the_removal) add_route(false);
  EXPECT_EQ(SslVPNServer().routes, Lines{"4 new"});
}

// Holds every open of a file by this process from the moment it is built, until Release, and lets
// every other process's open through: for a test that must act while this process is in the
// middle of an operation. Throws std::runtime_error where the kernel gives no such hold.
class OpenHold {
 public:
  // Permission events need the content class, and the kernel suspends each open of the marked file
  // until it gets an answer. The thread starts last: the members it uses are ready by then, and a
  // constructor that throws leaves no running thread behind.
  explicit OpenHold(const char* path)
      : notices_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    if (!notices_ ||
        fanotify_mark(notices_.Get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path) != 0) {
      throw std::runtime_error("no fanotify permission events");
    }
    responder_ = std::thread([this] { Respond(); });
  }
  // The order matters: held opens go on first, then the mark is removed so that no new ones
  // arrive, and only then does the thread that answers them stop. A second Release after the
  // test's own finds nothing held.
  ~OpenHold() {
    Release();
    fanotify_mark(notices_.Get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    stop_ = true;
    responder_.join();
  }

  // Whether an open of this process is being held, waiting up to `limit` for one.
  bool Holding(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !held_.empty(); });
  }
  // The flag changes under the same lock that Respond takes for each event, so an open is either
  // in the list and answered here, or arrives later and is answered at once.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (const int fd : held_) Answer(fd);
    held_.clear();
  }

 private:
  // Lets one open go on and closes the descriptor that came with its event. Both callers hold
  // `mutex_`. A failed write is recorded as a test failure, not thrown, as this also runs on the
  // responder thread and in the destructor.
  void Answer(int fd) {
    const fanotify_response response = {.fd = fd, .response = FAN_ALLOW};
    if (write(notices_.Get(), &response, sizeof response) != sizeof response) ADD_FAILURE();
    close(fd);
  }

  void Respond() {
    pollfd ready = {.fd = notices_.Get(), .events = POLLIN, .revents = 0};
    // Looks at `stop_` every tenth of a second.
    while (!stop_) {
      if (poll(&ready, 1, 100) <= 0) continue;
      fanotify_event_metadata event{};
      // The buffer has room for one event, so each turn handles one. An event without a
      // descriptor, such as a queue overflow, needs no answer.
      if (read(notices_.Get(), &event, sizeof event) != sizeof event || event.fd < 0) continue;
      std::lock_guard lock(mutex_);
      if (event.pid != getpid() || released_) {
        Answer(event.fd);
      } else {
        held_.push_back(event.fd);
        changed_.notify_all();
      }
    }
  }

  vosk::UniqueFd notices_;
  std::thread responder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Descriptors of the events still without an answer, one for each suspended open, guarded by
  // `mutex_`. Each is closed by Answer.
  std::vector<int> held_;
  bool released_ = false;
  std::atomic<bool> stop_ = false;
};

// A service's save that names the pool, from another process, while the pool's removal is in the
// middle of dropping it from the table: the save waits for the removal and is refused, so no
// service is left on a pool that the table lacks.
TEST(Ippool, ASaveThatNamesAPoolWaitsForItsRemovalToEnd) {
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  // The last step on the system before the table drops the pool waits for the hold to begin.
  ReplaceProgram(kIppoolScript, R"([ "$1" != del_snat ] || {
      touch /run/slow; timeout 10 sh -c 'until [ -e /run/held ]; do sleep 0.05; done'; })");
  std::future<void> removal = std::async(std::launch::async, [] { Ippool().RemoveConfig("4"); });
  // The script is now inside its last step and waits for /run/held, so the hold can be set up
  // before the removal opens the objects file again.
  ASSERT_TRUE(Eventually([] { return Exists("/run/slow"); }));
  std::optional<OpenHold> hold;
  try {
    hold.emplace(kObjectsFile);
  } catch (const std::runtime_error& error) {
    // Without a hold the test cannot go on, but the script is still waiting: it is let go and the
    // removal finished before the test is skipped.
    WriteText("/run/held", "");
    removal.get();
    GTEST_SKIP() << error.what();
  }
  WriteText("/run/held", "");
  // The first open of the objects file since the system steps: the removal's own save of it.
  ASSERT_TRUE(hold->Holding(std::chrono::seconds(10)));

  // Its outcome comes once the lock lets it, so the hold ends as soon as the save is waiting for
  // the lock, or has done without.
  const std::string pool_before = VPNConf("sslvpn").GetText("ippool");
  const bool lock_held = !Succeeds(std::string("flock -n ") + kSettingsLock + " true");
  // The save runs in a process of its own, because the hold would also stop opens of the objects
  // file made by this one. A refusal ends that process normally, and a save that goes through
  // makes it fail.
  std::future<bool> save = std::async(std::launch::async, [] {
    return InProcesses(1, [](int) {
      SslVPNServer server;
      server.ippool = "vbr4";
      try {
        server.SaveConfig();
      } catch (const InternalErrorException&) {
        return;
      }
      throw std::runtime_error("stored a pool that its removal had begun to drop");
    });
  });
  // If the removal holds the lock, waiting here would never end: the save waits for the lock, the
  // removal for the hold, and the hold for this thread.
  if (!lock_held) save.wait();
  hold->Release();
  EXPECT_NO_THROW(removal.get());
  EXPECT_TRUE(save.get());
  EXPECT_FALSE(StoredPools().isMember("4"));
  EXPECT_EQ(VPNConf("sslvpn").GetText("ippool"), pool_before);
}

TEST(Ippool, ListsWhichServicesUseWhichPool) {
  Ippool pools;
  pools.AddConfig("four", "subnet", "10.4.0.0/24", false);
  pools.AddConfig("five", "subnet", "10.5.0.0/24", false);
  pools.AddConfig("six", "iprange", "10.6.0.10 - 10.6.0.20", false);
  PointService("l2tp", "vbr4", true);
  PointService("pptp", "vbr4", false);
  PointService("sstp", "vbr5", false);
  // No pool has this interface, and the listing must cope with a service that points at none of
  // them.
  PointService("sslvpn", "vbr200", true);
  pools.SetToDefault(TUNVEX_VPN_OPENVPN);

  const Json::Value listed = ListPools();
  ASSERT_EQ(listed.size(), 7);
  EXPECT_EQ(WriteJson(listed[2]["applied_service"]), R"(["tunvex-openvpn"])");
  // The services come in the listing's own order, not in the order they were set. Pool 4 counts as
  // enabled because one of its two services, l2tp, is on, while pool 5 has just sstp, which is
  // off.
  EXPECT_EQ(WriteJson(listed[4]["applied_service"]), R"(["tunvex-pptp","tunvex-l2tp"])");
  EXPECT_EQ(listed[4]["enable"], true);
  EXPECT_EQ(listed[5]["enable"], false);
  EXPECT_EQ(listed[6], ParseJson(R"({"id": "6", "interface_id": "vbr6", "name": "six",
      "type": "iprange", "details": "10.6.0.10 - 10.6.0.20", "cidr": "10.6.0.0/27",
      "enable": false, "enable_ip_assignment": false, "conflict_iface": ""})"));
}

TEST(Ippool, MovesOnlyThePoolsOwnServicesAndWaitsForTheSettingsLock) {
  PointService("l2tp", "vbr7", true);
  // "vbr70" begins with "vbr7", so a comparison by prefix would move this service along with the
  // one on pool 7.
  PointService("pptp", "vbr70", true);
  {
    const FakeClock clock;
    Locker lock(kSettingsLock);
    lock.ExLock();
    // With the lock held elsewhere the call gives up with an exception and leaves the service on
    // its pool.
    EXPECT_THROW(Ippool().SetToDefault(TUNVEX_VPN_L2TP), FileOperationException);
    EXPECT_EQ(PoolInterfaceOf(TUNVEX_VPN_L2TP), "vbr7");
  }
  Ippool().SetNoIPAbilityToDefault("7");
  // As the scripts read it.
  EXPECT_EQ(Shell(". " TUNVEX_SCRIPTS "/common.sh; setting l2tp ippool; setting pptp ippool"),
            "vbr3\nvbr70");
  EXPECT_EQ(StoredPools()["3"]["enable"], "yes");
  EXPECT_FAILS(Ippool().SetToDefault(TUNVEX_VPN_RDP), InternalErrorException, "Not supported type");
}

TEST(Ippool, AFailingScriptStopsWhatAddsButNotWhatRemoves) {
  ReplaceProgram(kIppoolScript, "exit 3");
  Ippool pools;
  EXPECT_FAILS(pools.Start("vbr3"), InternalErrorException, "");
  EXPECT_FAILS(pools.Restart("vbr3"), InternalErrorException, "");
  EXPECT_FAILS(pools.StartSNAT("3"), InternalErrorException, "");
  // What removes hands back the script's exit status, so a caller can carry on with the rest of
  // its cleanup. What adds throws on the same status.
  EXPECT_EQ(pools.Stop("vbr3"), 3);
  EXPECT_EQ(pools.StopSNAT("3"), 3);

  // A script that cannot be started at all is another matter than one that fails: then even the
  // removal throws.
  Shell(std::string("rm ") + kIppoolScript);
  EXPECT_FAILS(pools.StopSNAT("3"), InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to del SNAT"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
