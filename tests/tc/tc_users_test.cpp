#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "daemon/traffic_sampler.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "platform/tc/tc.h"
#include "remotedesktop/host_lookup.h"
#include "remotedesktop/remotedesktop.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/traffic_control.h"
#include "tc/tc.h"
#include "utils/json.h"
#include "vpn/openvpn_server.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::IsEmpty;

// As an older version could store it, unchecked.
void StoreOddBlock(const UserTarget& target, const std::string& address) {
  Block(target, "192.0.2.254");
  Query("UPDATE block_address_info SET block_address = '" + address +
        "' WHERE block_address = '192.0.2.254'");
}

std::string Drop(const char* chain, const std::string& client, const char* target) {
  return vosk::Format("-A TUNVEX_BLOCK_FILTER_%s -s %s/32 -d %s/32 -j DROP", chain, client.c_str(),
                      target);
}

class TcUsers : public testing::Test {
 protected:
  TcUsers() {
    BootNetwork();
    AddPlainClients();
    tc.emplace();
  }

  void LogIn(const std::string& user, const std::string& address) {
    CloseRecord(address);
    online[address] = AddConnection(user, TUNVEX_VPN_OPENVPN, address);
    tc->AddUser(user, address, kOpenVpn, "tun0");
  }

  void LogOut(const std::string& address) {
    tc->DelUser("whoever", address, kOpenVpn);
    CloseRecord(address);
  }

  // From 10.8.0.2 up, given their rules by a rebuild.
  void Log200ClientsIn(const std::string& user) {
    for (int client = 0; client < 200; ++client) {
      const std::string address = vosk::Format("10.8.0.%d", 2 + client);
      online[address] = AddConnection(user, TUNVEX_VPN_OPENVPN, address);
    }
    tc->RebuildTCRule();
  }

  void CloseRecord(const std::string& address) {
    if (const auto record = online.extract(address)) CntDbHelper::UpdateCnt(record.mapped());
  }

  // Alice is limited to 1 Mbit/s and kept from 192.0.2.9; the others are free.
  void ExpectOnlyTheOnlineClientsRules() {
    Lines rules;
    std::map<int, std::string> uploads;
    std::map<int, std::string> downloads;
    for (const auto& [address, record] : online) {
      int upload = 0;
      int download = 0;
      ASSERT_TRUE(tc->GetOnlineUserMark(record.username, address, upload, download)) << address;
      for (const auto& [side, mark] : {std::pair("-s", upload), std::pair("-d", download)}) {
        const std::string match =
            vosk::Format("-A TUNVEX_QOS_POSTROUTING %s %s/32", side, address.c_str());
        rules.push_back(match + vosk::Format(" -j CLASSIFY --set-class %04x:0000", mark));
        rules.push_back(match + " -j MARK --set-xmark 0x200000/0x200000");
      }
      rules.push_back("-A TUNVEX_SERVER_FORWARD -s " + address + "/32 -j VOSK_FORWARD_ACCEPT");
      uploads[upload] = downloads[download] = record.username == "alice" ? "1Mbit" : "10Gbit";
      if (record.username != "alice") continue;
      for (const char* chain : {"INPUT", "FORWARD"})
        rules.push_back(Drop(chain, address, "192.0.2.9"));
    }
    std::sort(rules.begin(), rules.end());
    EXPECT_EQ(FirewallRules(), rules);
    for (const std::string interface : {"eth0", "br0", "lo", "tun0"}) {
      std::map<int, std::string> ceilings;
      for (const auto& [mark, entry] : UserClasses(interface)) ceilings[mark] = entry.ceiling;
      EXPECT_EQ(ceilings, interface == "tun0" ? downloads : uploads) << interface;
    }
  }

  std::optional<TC> tc;
  std::map<std::string, CntDbHelper::Conf> online;
};

TEST_F(TcUsers, AnySequenceLeavesExactlyTheOnlineClientsRules) {
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  std::mt19937 random(7);
  for (int step = 0; step < 50 && !HasFailure(); ++step) {
    const std::string address = "10.8.0." + std::to_string(2 + random() % 3);
    const unsigned action = random() % 9;
    SCOPED_TRACE(vosk::Format("step %d: action %u on %s", step, action, address.c_str()));
    // A login may find its address taken: by the same user, or by one whose logout was lost.
    if (action < 4) LogIn(action % 2 == 0 ? "alice" : "bob", address);
    if (action == 4 || action == 5) LogOut(address);
    if (action == 6) tc->RebuildTCRule();
    if (action == 7) tc->RebuildBlockedAddressRule();
    if (action == 8) tc.emplace();
    ExpectOnlyTheOnlineClientsRules();
  }
  for (const char* address : {"10.8.0.2", "10.8.0.3", "10.8.0.4"}) LogOut(address);
  ExpectOnlyTheOnlineClientsRules();
}

TEST_F(TcUsers, AddingAgainRenewsTheLimitAndDeletingSkipsWhatIsGone) {
  Block({TUNVEX_UG_GROUP, "staff"}, "192.0.2.9");
  LogIn("alice", "10.8.0.2");
  const Lines rules = FirewallRules();
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Shell("iptables -t mangle -D TUNVEX_QOS_POSTROUTING 2");
  LogIn("alice", "10.8.0.2");
  EXPECT_EQ(FirewallRules(), rules);
  EXPECT_EQ(UserClasses("tun0")[510].ceiling, "1Mbit");

  Shell("iptables -t mangle -D TUNVEX_QOS_POSTROUTING 1; iptables -F TUNVEX_BLOCK_FILTER_INPUT");
  Query("DELETE FROM block_address_info");
  LogOut("10.8.0.2");
  EXPECT_THAT(FirewallRules(), IsEmpty());
  EXPECT_THAT(UserClasses("br0"), IsEmpty());
}

TEST_F(TcUsers, ADeletionAbove1023RenumbersThoseWhoStay) {
  LogIn("admin", "10.8.0.2");
  LogIn("bob", "10.8.0.3");
  AddConnection("bob", TUNVEX_VPN_L2TP, "172.21.0.9");
  while (tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD) < 1024) continue;
  LogOut("10.8.0.2");
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_LT(tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD), 515);
  EXPECT_TRUE(Logged("Failed to rebuild the user [bob] TC Rule: [Not online user], skip it"));
}

TEST_F(TcUsers, AClientForWhomNoMarkIsLeftStartsTheMarksAgainAtOnce) {
  LogIn("admin", "10.8.0.2");
  while (tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD) < vosk::tc::kLastMark - 1)
    continue;
  LogIn("bob", "10.8.0.3");
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_TRUE(Logged("No mark is left for [10.8.0.3]: rebuild the TC rules now"));
  EXPECT_LT(tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD), 515);
}

// The kernel's rules, /run and the connection records go, and the tables stay.
TEST_F(TcUsers, AfterAPowerCycleTheNextLoginHasOnlyItsOwnClasses) {
  LogIn("alice", "10.8.0.2");
  LogIn("bob", "10.8.0.3");
  tc.reset();
  Shell(
      "iptables -t mangle -F TUNVEX_QOS_POSTROUTING; iptables -F TUNVEX_SERVER_FORWARD;"
      "iptables -F TUNVEX_BLOCK_FILTER_INPUT; iptables -F TUNVEX_BLOCK_FILTER_FORWARD;"
      "for device in eth0 br0 tun0; do tc qdisc del dev $device root; done;"
      "nft delete table inet vosktc; rm -rf /run/vosktc /run/tunvex-boot-*");
  // The boot closes the records that no connection can answer to any more.
  Shell("/var/packages/TunvexServer/target/scripts/boot.sh network");
  online.clear();
  EXPECT_EQ(
      Query("SELECT count(*) FROM connectivity WHERE time_stop = " + std::to_string(kStillOnline)),
      Lines{"0"});
  EXPECT_EQ(Shell("vosktunvextool -t -c || true"),
            "TC is out of order: class 509 of 10.8.0.2 has no online owner");

  tc.emplace();
  LogIn("bob", "10.8.0.4");
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_EQ(Shell("vosktunvextool -t -c"), "TC works well");
}

// The marks of a rebuild would lead to classes that are not there, or to someone else's: bob's
// former marks to alice's new classes.
TEST_F(TcUsers, ARebuildWhoseClassesOrMarksFailLeavesMarksClassesAndTablesAsTheyWere) {
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  LogIn("alice", "10.8.0.2");
  LogIn("bob", "10.8.0.3");
  LogOut("10.8.0.2");
  LogIn("alice", "10.8.0.4");
  const std::string tables = "cat " TUNVEX_ETC "/vosktc/tc.json " TUNVEX_ETC "/vosktc/mark.json";
  const std::string before = Shell(tables);
  const Lines rules = FirewallRules();
  // Classes made anew have leaves of other handles.
  const std::string show =
      "(tc class show dev eth0; tc class show dev tun0) | sed 's/leaf [0-9a-f]*: //'";
  const std::string classes = Shell(show);
  const std::pair<std::string, std::string> faults[] = {
      {"mv /sbin/tc /sbin/tc.away; cp /bin/false /sbin/tc", "mv /sbin/tc.away /sbin/tc"},
      {"mv /sbin/iptables-restore /run/away; cp /bin/false /sbin/iptables-restore",
       "mv /run/away /sbin/iptables-restore"},
      {std::string("exec flock ") + kTcLock + " sh -c ': >/run/held; exec sleep 600'", ""}};
  for (const auto& [damage, repair] : faults) {
    SCOPED_TRACE(damage);
    std::optional<Process> holder;
    std::optional<FakeClock> clock;
    if (repair.empty()) {
      holder.emplace(damage);
      ASSERT_TRUE(Eventually([] { return Exists("/run/held"); }));
      clock.emplace();
    } else {
      Shell(damage);
    }
    EXPECT_THROW(tc->RebuildTCRule(), TunvexException);
    if (!repair.empty()) Shell(repair);
    EXPECT_EQ(Shell(tables), before);
    EXPECT_EQ(FirewallRules(), rules);
    EXPECT_EQ(Shell(show), classes);
    ExpectOnlyTheOnlineClientsRules();
  }
  tc->RebuildTCRule();
  ExpectOnlyTheOnlineClientsRules();
}

// The restore takes the marks' table and then fails on the forwards': the rebuild's marks are in
// force, in which alice has bob's former marks, and alice moves bytes meanwhile. The put-back leads
// each client to the class of its own again, and counts for bob none of alice's bytes.
TEST_F(TcUsers, APutBackAfterTheMarksWentInMarksTheFormerClientsAgainAndCountsAfresh) {
  constexpr char kIptablesRestore[] = "/sbin/iptables-restore";
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  LogIn("alice", "10.8.0.2");
  LogIn("bob", "10.8.0.3");
  LogOut("10.8.0.2");
  LogIn("alice", "10.8.0.4");
  const Lines rules = FirewallRules();
  Shell(std::string("rm ") + kIptablesRestore);
  ReplaceProgram(kIptablesRestore, R"sh(
if [ -e /run/restored ]; then exec /usr/sbin/iptables-nft-restore "$@"; fi
: >/run/restored
for input; do :; done
sed '/^COMMIT$/q' "$input" >/run/marks-table
/usr/sbin/iptables-nft-restore --noflush /run/marks-table
ip netns exec clients ping -q -f -c 2 -W 10 -s 958 -I 10.8.0.4 192.168.1.10 >/dev/null
exit 1)sh");

  EXPECT_THROW(tc->RebuildTCRule(), TunvexException);
  EXPECT_EQ(FirewallRules(), rules);
  ExpectOnlyTheOnlineClientsRules();
  MoveKilobytes("10.8.0.4", 1);
  Json::Value sample;
  tc->GetTrafficData(sample);
  EXPECT_EQ(WriteJson(sample), R"({"-2":{"10.8.0.3":1,"10.8.0.4":1,"download":1000,"upload":1000},)"
                               R"("1025":{"10.8.0.4":{"download":1000,"upload":1000}},)"
                               R"("1026":{"10.8.0.3":{"download":0,"upload":0}}})");
}

// The reverse proxy and the gateway mark their sockets again once a rebuild's marks are in force:
// after a rebuild that put the former tables back, they have nothing to mark anew.
TEST_F(TcUsers, ThePortalAndTheGatewayMarkAgainOnlyOnceTheRebuildsMarksAreIn) {
  VPNConf portal("webportal");
  portal.SetFlag("enable", true);
  portal.Save();
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.SaveConfig();
  LogIn("bob", "10.8.0.3");
  Shell("mv /sbin/iptables-restore /run/away; cp /bin/false /sbin/iptables-restore");
  EXPECT_THROW(tc->RebuildTCRule(), TunvexException);
  Shell("mv /run/away /sbin/iptables-restore");
  tc->RebuildTCRule();

  // Each is told from a thread of its own, which logs the telling whether or not anybody listens.
  const auto told = [](const char* whom) {
    Logged("");  // once the log has caught up
    return std::stoi(Shell(vosk::Format("grep -c '%s RebuildTC' /var/log/messages || true", whom)));
  };
  for (const char* whom : {"WebPortal", "RemoteDesktop"}) {
    EXPECT_TRUE(Eventually([&] { return told(whom) > 0; })) << whom;
    EXPECT_EQ(told(whom), 1) << whom;
  }
}

// Another process holds the tables' lock for longer than anyone waits: a login, a logout and a
// mark request fail, and leave the firewall, the classes and the tables as they were, in memory
// too: the mark request, asked again, is given classes.
TEST_F(TcUsers, ALoginLogoutOrMarkRequestThatCannotHaveTheLockChangesNothing) {
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  LogIn("alice", "10.8.0.2");
  const std::string tables = "cat " TUNVEX_ETC "/vosktc/tc.json " TUNVEX_ETC "/vosktc/mark.json";
  const std::string classes = "tc class show dev eth0; tc class show dev tun0";
  const std::string before = Shell(tables);
  const Lines rules = FirewallRules();
  const std::string shaped = Shell(classes);
  online["10.8.0.3"] = AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.3");
  {
    Process holder(std::string("exec flock ") + kTcLock + " sh -c ': >/run/held; exec sleep 600'");
    ASSERT_TRUE(Eventually([] { return Exists("/run/held"); }));
    const FakeClock clock;
    EXPECT_THROW(tc->AddUser("alice", "10.8.0.3", kOpenVpn, "tun0"), TunvexException);
    EXPECT_THROW(tc->DelUser("alice", "10.8.0.2", kOpenVpn), TunvexException);
    int upload = 0;
    int download = 0;
    EXPECT_THROW(tc->GetUserMarkAndAddTCRule("bob", "sid[host]:22", "tunvex-rdp", upload, download),
                 TunvexException);
    EXPECT_EQ(Shell(tables), before);
    EXPECT_EQ(FirewallRules(), rules);
    EXPECT_EQ(Shell(classes), shaped);
  }
  int upload = 0;
  int download = 0;
  tc->GetUserMarkAndAddTCRule("bob", "sid[host]:22", "tunvex-rdp", upload, download);
  EXPECT_TRUE(UserClasses("br0").contains(upload) && UserClasses("br0").contains(download))
      << upload << " " << download;
  tc->DelUser("bob", "sid[host]:22", "tunvex-rdp");
  tc->AddUser("alice", "10.8.0.3", kOpenVpn, "tun0");
  LogOut("10.8.0.2");
  ExpectOnlyTheOnlineClientsRules();
}

TEST_F(TcUsers, OneFailureKeepsNoOtherBlockOrLimitOut) {
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  StoreOddBlock({TUNVEX_UG_USER, "alice"}, "1.2.3.4/99");
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  // Listed before alice: a user whom the device has forgotten, and a session whose gateway is down.
  Shell("echo gone:x:1030:100::/:/bin/false >>/etc/passwd");
  AddConnection("gone", TUNVEX_VPN_OPENVPN, "10.8.0.7");
  Shell("sed -i /^gone:/d /etc/passwd");
  AddConnection("alice", TUNVEX_VPN_RDP, "sid[192.0.2.9]:3389");
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.SaveConfig();

  LogIn("alice", "10.8.0.2");
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_FAILS(tc->RebuildBlockedAddressRule(), TunvexException, "Failed to list gids");
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_TRUE(
      Logged("The blocked address [1.2.3.4/99] is neither an IPv4 network nor a host "
             "name, leave it out"));
  EXPECT_TRUE(Logged("DelUser Error"));
  EXPECT_TRUE(Eventually([] { return Logged("WebPortal RebuildBlockList Success!"); }));

  EXPECT_FAILS(tc->AddUser("nobody-known", "10.8.0.5", kOpenVpn, "tun0"), InternalErrorException,
               "Failed to get UID");
  EXPECT_FAILS(tc->AddUser("bob", "10.8.0.5", "tunvex-s2s", "tun0"), InternalErrorException, "");
  ExpectOnlyTheOnlineClientsRules();
}

// Here the memory runs out as the gathering reads where an L2TP client's link is.
TEST_F(TcUsers, AFailureWhileARebuildGathersLeavesTheNextLoginInstalled) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator ends the program when the memory runs out";
#endif
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  LogIn("alice", "10.8.0.2");
  AddConnection("bob", TUNVEX_VPN_L2TP, "172.21.0.9");
  ReplaceProgram(kIfconfig, "exec head -c 1G /dev/zero");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  const rlim_t in_use = std::stoul(ReadText("/proc/self/statm")) * sysconf(_SC_PAGESIZE);
  const rlimit tight = {in_use + (rlim_t{64} << 20), before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  EXPECT_THROW(tc->RebuildTCRule(), std::bad_alloc);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);

  LogIn("bob", "10.8.0.3");
  ExpectOnlyTheOnlineClientsRules();
}

// From before the first lock after a boot, alice plants files, directories and links as fast as she
// can at every lock file's and the marker's path, and at their former names under /tmp.
TEST_F(TcUsers, NobodyElsesPlantsAtTheLockFilesOrTheMarkerDelayOrDivertAnything) {
  std::string ours;
  std::string former = "/tmp/lock /tmp/lock/lock_vpn_tc";
  for (const char* path : {kSettingsLock, kObjectsLock, kSitesLock, kL2tpLock, kPptpLock,
                           kOpenVpnLock, kSslVpnLock, kTcLock, kTcRebuildMarker}) {
    ours += std::string(" ") + path;
    former += " /tmp/" + std::filesystem::path(path).filename().string();
  }
  WriteText("/run/plant", vosk::Format(R"(
plant() { while :; do for P; do : >"$P"; : >"$P"; mkdir "$P" && : >"$P/x"; ln -s /etc/planted "$P"; done; done; }
mkdir -m 777 /tmp/lock
plant %s %s &
for P in %s; do plant "$P" & done
: >/tmp/planting
wait)",
                                       kPrivateRunDirectory, ours.c_str(), former.c_str()));
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  Shell(std::string("rm -rf /tmp/lock ") + kPrivateRunDirectory);
  // What is root's under /tmp, but for the checkout and the build, which the test run writes into
  // meanwhile. The folders that lead to them are there from the start.
  constexpr char kRootsUnderTmp[] =
      "find /tmp -mindepth 1 \\( -path \"$TUNVEX_ROOT\" -o -path \"$TUNVEX_BUILD\" \\) -prune "
      "-o -user root -print | sort";
  Shell(kRootsUnderTmp + std::string(" >/run/roots-before"));
  const Process planter(
      "exec setpriv --reuid=alice --regid=users --clear-groups sh /run/plant 2>/dev/null");
  ASSERT_TRUE(Eventually([] { return Exists("/tmp/planting"); }));

  const auto start = std::chrono::steady_clock::now();
  TrafficSampler sampler(*tc);
  LogIn("bob", "10.8.0.2");
  VPNConf("openvpn").Save();
  OpenVPNServer().SaveDaemonConfig();
  while (tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD) < 1000) continue;
  tc->RebuildTCRule();
  tc->RebuildBlockedAddressRule();
  sampler.Sample();
  LogOut("10.8.0.2");
  LogIn("alice", "10.8.0.3");
  // A plant that a lock could not get past would hold it for the lock's whole wait of 30 s; the
  // planters themselves take every core they can, so the bound is well above the second that
  // this takes on an idle machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ExpectOnlyTheOnlineClientsRules();
  EXPECT_FALSE(Exists("/etc/planted"));
  EXPECT_EQ(Shell(std::string("stat -c '%U %a' ") + kPrivateRunDirectory), "root 700");
  EXPECT_EQ(Shell(std::string("find ") + kPrivateRunDirectory +
                  " -mindepth 1 ! -type f -o ! -user root | wc -l"),
            "0");
  // The save, the logins and the rebuilds took their locks there, and left nothing under /tmp.
  for (const char* lock : {kSettingsLock, kTcLock, kOpenVpnLock}) {
    EXPECT_EQ(Shell(std::string("stat -c '%F %U %a' ") + lock), "regular empty file root 600");
  }
  EXPECT_EQ(Shell(kRootsUnderTmp + std::string(" | comm -13 /run/roots-before -")), "");
}

// Only root could have left anything at the package's directory, so whatever stands there but a
// directory of root's that nobody else can write to is cleared away and made again: by a lock and
// by the rebuild's marker alike. Nothing goes through it, and nothing of alice's stays in it.
TEST_F(TcUsers, WhatStandsAtThePackagesDirectoryIsTakenOnlyWhenItIsRootsAlone) {
  constexpr struct {
    const char* what;
    const char* made;  // $D is the directory
  } kFound[] = {
      {"alice's", "mkdir -m 700 $D && chown alice $D"},
      {"root's, 0777", "mkdir -m 777 $D"},
      {"root's, 1777", "mkdir -m 1777 $D"},
      {"root's, writable by alice's group", "mkdir -m 770 $D && chgrp users $D"},
      {"a link to alice's directory", "ln -s /tmp/hers $D"},
      {"a file", ": >$D"},
      {"root's, 0755", "mkdir -m 755 $D"},
  };
  const std::pair<const char*, std::function<void()>> kUsers[] = {
      {"a lock", [] { VPNConf("openvpn").Save(); }},
      {"the marker",
       [&] { EXPECT_GE(tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD), 1000); }},
  };
  while (tc->GetNewUserMark("bob", "key", "web-portal", VPN_TRAN_UPLOAD) < 999) continue;
  const std::string set = std::string("export D=") + kPrivateRunDirectory + "; ";
  for (const auto& found : kFound) {
    for (const auto& [user, use] : kUsers) {
      SCOPED_TRACE(std::string(found.what) + ", " + user);
      Shell(set + "rm -rf $D /tmp/hers; install -d -o alice -m 700 /tmp/hers; " + found.made);
      Succeeds(set +
               "setpriv --reuid=alice --regid=users --clear-groups sh -c 'for F in "
               "vosktunvex.conf.lock tunvex_tc_rebuild; do ln -s /etc/planted $D/$F; done'");
      EXPECT_NO_THROW(use());
      EXPECT_EQ(Shell(set + "stat -c '%F %U %a' $D"), "directory root 700");
      EXPECT_EQ(Shell(set + "find $D -mindepth 1 ! -type f -o ! -user root"), "");
      EXPECT_FALSE(Exists("/etc/planted"));
      EXPECT_EQ(Shell("find /tmp/hers -mindepth 1 ! -user alice"), "");
    }
  }
  EXPECT_TRUE(Logged(std::string("Replaced the directory [") + kPrivateRunDirectory +
                     "], which someone else could change"));
}

// Pings from `client` to `target` until /run/stop appears, each probe a flow of its own: a new
// process takes a new ICMP id, for which conntrack keeps no earlier verdict.
class FreshPings {
 public:
  FreshPings(const std::string& client, const std::string& target, const char* wait)
      : file_("/run/probes-" + client + "-" + target),
        loop_(vosk::Format("exec ip netns exec clients sh -c 'while [ ! -e /run/stop ]; do "
                           "if ping -n -q -c 1 -W %s -I %s %s >/dev/null 2>&1; then echo answered; "
                           "else echo lost; fi; done >%s'",
                           wait, client.c_str(), target.c_str(), file_.c_str())) {}

  bool Started() const { return Succeeds("grep -q . " + file_); }

  // Once /run/stop is there.
  int Answered() { return Count("answered"); }
  int Sent() { return Count("."); }

 private:
  int Count(const std::string& pattern) {
    loop_.Wait();
    return std::stoi(Shell("grep -c '" + pattern + "' " + file_ + " || true"));
  }

  std::string file_;
  Process loop_;
};

// The device forwards nothing that the package's chain does not accept; the replies are let back.
TEST_F(TcUsers, FreshPingsThroughRebuildsWith200ClientsOnlineAreAllAnswered) {
  Shell(
      "iptables -P FORWARD DROP;"
      "iptables -I FORWARD -m conntrack --ctstate ESTABLISHED -j ACCEPT");
  Log200ClientsIn("bob");
  ExpectOnlyTheOnlineClientsRules();

  std::vector<std::unique_ptr<FreshPings>> pings;
  for (const char* client : {"10.8.0.2", "10.8.0.101", "10.8.0.201"})
    pings.push_back(std::make_unique<FreshPings>(client, kLanHost, "1"));
  ASSERT_TRUE(Eventually([&] { return pings.back()->Started(); }));
  for (int rebuild = 0; rebuild < 10; ++rebuild) tc->RebuildTCRule();
  Shell("touch /run/stop");
  int sent = 0;
  for (const auto& ping : pings) {
    EXPECT_EQ(ping->Answered(), ping->Sent());
    sent += ping->Sent();
  }
  EXPECT_GT(sent, 30);
  ExpectOnlyTheOnlineClientsRules();
}

// By address and by name, with a stored entry that no firewall can take and a name that does not
// resolve: neither keeps the others out. Alice may reach the WAN host, which shows that the probes
// would be answered.
TEST_F(TcUsers, BlockedHostsStayOutOfReachThroughRebuildsOfTheBlocks) {
  constexpr char kWanHost[] = "192.0.2.1";
  Shell(std::string("echo '") + kWanHost + " wan.example' >>/etc/hosts");
  Block({TUNVEX_UG_GROUP, "staff"}, kLanHost);
  Block({TUNVEX_UG_USER, "bob"}, "wan.example");
  StoreOddBlock({TUNVEX_UG_USER, "bob"}, "10.0.0.0/-0");
  Block({TUNVEX_UG_USER, "bob"}, "nowhere.invalid");
  Log200ClientsIn("bob");
  online["10.8.0.250"] = AddConnection("alice", TUNVEX_VPN_OPENVPN, "10.8.0.250");
  tc->RebuildTCRule();
  tc->RebuildBlockedAddressRule();

  std::vector<std::unique_ptr<FreshPings>> blocked;
  for (const char* client : {"10.8.0.2", "10.8.0.201"}) {
    for (const char* target : {kLanHost, kWanHost})
      blocked.push_back(std::make_unique<FreshPings>(client, target, "0.2"));
  }
  FreshPings free("10.8.0.250", kWanHost, "1");
  ASSERT_TRUE(Eventually([&] { return blocked.back()->Started() && free.Started(); }));
  for (int rebuild = 0; rebuild < 10; ++rebuild) tc->RebuildBlockedAddressRule();
  Shell("touch /run/stop");
  for (const auto& ping : blocked) {
    EXPECT_EQ(ping->Answered(), 0);
    EXPECT_GT(ping->Sent(), 5);
  }
  EXPECT_EQ(free.Answered(), free.Sent());
  EXPECT_EQ(FirewallRules().size(), 200U * (5 + 4) + 5 + 2);
  EXPECT_TRUE(Logged("Can not resolve the blocked host [nowhere.invalid]"));
}

TEST_F(TcUsers, OnlyASessionToTheBlockedHostItselfIsKicked) {
  RemoteDesktop gateway;
  gateway.enable = true;
  gateway.SaveConfig();
  AddConnection("alice", TUNVEX_VPN_RDP, "sid[192.168.1.20]:3389");
  Block({TUNVEX_UG_USER, "alice"}, "192.168.1.2");
  tc->RebuildBlockedAddressRule();
  Block({TUNVEX_UG_USER, "alice"}, "192.168.1.20");
  EXPECT_FAILS(tc->RebuildBlockedAddressRule(), TunvexException,
               "Failed to connect domain socket.");
  EXPECT_THAT(FirewallRules(), IsEmpty());
}

// The gateway, switched on, with a listener in its place that keeps each kick sent to it. The
// record is there before the listener, whose children write it, starts: until the first kick has
// arrived, it is empty.
class KickRecorder {
 public:
  KickRecorder() : listener_(Listen()) {}
  static std::string Kicks() { return ReadText(kKicks); }

 private:
  static constexpr char kKicks[] = "/run/kicks";
  static std::string Listen() {
    RemoteDesktop gateway;
    gateway.enable = true;
    gateway.SaveConfig();
    WriteText(kKicks, "");
    return vosk::Format("exec socat -u UNIX-LISTEN:%s,fork OPEN:%s,append", kRemoteDesktopSocket,
                        kKicks);
  }

  Process listener_;
};

// The kicks decide as the admission does, names resolved: see kBlockedTargets. One rebuild kicks
// the sessions that the blocks keep out and leaves the others, such as one to a name outside them.
TEST_F(TcUsers, TheRebuildKicksEachSessionThatTheAdmissionWouldRefuse) {
  GiveTheDeviceMoreAddresses();
  const KickRecorder recorder;
  ASSERT_TRUE(Eventually([] { return Exists(kRemoteDesktopSocket); }));

  int session = 0;
  std::vector<std::pair<std::string, bool>> expected;
  for (const auto& [target, blocked, refused] : kBlockedTargets) {
    const std::string signature = vosk::Format("sid%d[%s]:3389", ++session, target);
    const CntDbHelper::Conf record = AddConnection("alice", TUNVEX_VPN_RDP, signature);
    const CntDbHelper::Conf bystander =
        AddConnection("alice", TUNVEX_VPN_RDP, "free[other.lan]:22");
    Block({TUNVEX_UG_USER, "alice"}, blocked);
    tc->RebuildBlockedAddressRule();
    expected.emplace_back(signature, refused);
    CntDbHelper::UpdateCnt(record);
    CntDbHelper::UpdateCnt(bystander);
    Unblock();
  }
  ASSERT_TRUE(Eventually([&] { return vosk::Contains(KickRecorder::Kicks(), "sid3["); }));
  const std::string kicks = KickRecorder::Kicks();
  for (const auto& [signature, refused] : expected) {
    EXPECT_EQ(vosk::Contains(kicks, signature), refused) << signature;
  }
  EXPECT_FALSE(vosk::Contains(kicks, "free["));
}

// A name server that never answers holds a rebuild up by one bound, however many sessions' names
// wait on it; a session whose target cannot be known by then is kicked, as admission would refuse
// it.
TEST_F(TcUsers, ASilentNameServerHoldsTheKicksOfARebuildUpOnce) {
  const KickRecorder recorder;
  ASSERT_TRUE(Eventually([] { return Exists(kRemoteDesktopSocket); }));
  const SilentNameServer silent;
  constexpr int kSessions = 3;
  for (int session = 1; session <= kSessions; ++session) {
    AddConnection("alice", TUNVEX_VPN_RDP,
                  vosk::Format("sid%d[desk%d.example]:3389", session, session));
  }
  Block({TUNVEX_UG_USER, "alice"}, "10.0.0.5");

  FakeClock clock;
  clock.real_pause = std::chrono::milliseconds(100);
  tc->RebuildBlockedAddressRule();
  EXPECT_LE(clock.Elapsed(), kBlockLookupTimeout);
  EXPECT_TRUE(Eventually([] {
    const std::string kicks = KickRecorder::Kicks();
    return vosk::Contains(kicks, "sid1[") && vosk::Contains(kicks, "sid2[") &&
           vosk::Contains(kicks, "sid3[");
  }));
}

TEST_F(TcUsers, WithNoServiceOnNothingIsShaped) {
  LogIn("alice", "10.8.0.2");
  VPNConf settings("openvpn");
  settings.SetFlag("enable", false);
  settings.Save();
  tc->UpdateTCRules();
  EXPECT_FALSE(Succeeds("tc qdisc show | grep htb"));
}

TEST_F(TcUsers, TrafficIsSummedByClientAndByService) {
  LogIn("alice", "10.8.0.2");
  LogIn("bob", "10.8.0.3");
  MoveKilobytes("10.8.0.2", 2);
  MoveKilobytes("10.8.0.3", 1);
  Shell(
      "ip -netns wan route add 10.8.0.0/24 via 192.0.2.2;"
      "ip netns exec clients ping -q -c 1 -s 458 -I 10.8.0.2 192.0.2.1");
  Json::Value sample;
  tc->GetTrafficData(sample);
  EXPECT_EQ(WriteJson(sample), R"({"-2":{"10.8.0.2":1,"10.8.0.3":1,"download":3500,"upload":3500},)"
                               R"("1025":{"10.8.0.2":{"download":2500,"upload":2500}},)"
                               R"("1026":{"10.8.0.3":{"download":1000,"upload":1000}}})");
}

TEST_F(TcUsers, AClientWhoTakesOverAnAddressIsBlockedInOnePass) {
  constexpr char kIptables[] = "/sbin/iptables";
  Limit({TUNVEX_UG_USER, "alice"}, 125);
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  LogIn("bob", "10.8.0.6");
  Shell(vosk::Format("rm %s", kIptables));
  ReplaceProgram(kIptables, "exec /usr/sbin/iptables-nft \"$@\"");
  // Bob's logout never arrived.
  LogIn("alice", "10.8.0.6");
  ExpectOnlyTheOnlineClientsRules();
  Lines checks;
  for (const std::string& call : CallsOf(kIptables)) {
    if (vosk::Contains(call, "BLOCK_FILTER_INPUT -s 10.8.0.6 -d 192.0.2.9")) checks.push_back(call);
  }
  EXPECT_THAT(checks, testing::ElementsAre(testing::StartsWith("--wait=3 -C"),
                                           testing::StartsWith("--wait=3 -A")));
}

TEST_F(TcUsers, ARebuildKeepsTheBlocksOfAClientWhoseAddressHasAStaleRecord) {
  Block({TUNVEX_UG_USER, "alice"}, "192.0.2.9");
  AddConnection("bob", TUNVEX_VPN_OPENVPN, "10.8.0.6");
  LogIn("alice", "10.8.0.6");
  tc->RebuildTCRule();
  EXPECT_THAT(FirewallRules(),
              testing::Contains(Drop("FORWARD", "10.8.0.6", "192.0.2.9")).Times(1));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
