#include "include/paths.h"
#include "support/device.h"
#include "support/matchers.h"
#include "traffic/block_db_helper.h"
#include "traffic/traffic_db_helper.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::UnorderedElementsAre;
using Targets = std::vector<UserTarget>;

const UserTarget kAdmin = {TUNVEX_UG_USER, "admin"};
const UserTarget kAlice = {TUNVEX_UG_USER, "alice"};
const UserTarget kBob = {TUNVEX_UG_USER, "bob"};
const UserTarget kStaff = {TUNVEX_UG_GROUP, "staff"};

BlockPolicy Block(const std::string& name, const std::string& address, const Targets& targets,
                  uint32_t id = 0) {
  BlockPolicy policy;
  policy.bai_id = id;
  policy.policy_name = name;
  policy.block_address = address;
  policy.targets = targets;
  return policy;
}

TrafficPolicy Limit(const std::string& name, const std::string& service, uint32_t limit,
                    const Targets& targets) {
  TrafficPolicy policy;
  policy.policy_name = name;
  policy.service = service;
  policy.speed_limit = limit;
  policy.targets = targets;
  return policy;
}

// Read from the tables, so that a policy without targets shows too.
Lines StoredBlocks() {
  return Query(
      "SELECT bai_id, policy_name, block_address, name FROM block_address_info "
      "LEFT JOIN block_address_target USING (bai_id) LEFT JOIN account USING (aid) ORDER BY 1, 4");
}

Lines BlockedFor(const std::string& user) {
  Lines addresses = {"stale"};
  BlockDbHelper::GetUserBlockAddressList(user, addresses);
  return addresses;
}

uint32_t LimitOf(const std::string& user, const std::string& service) {
  uint32_t limit = 1;
  TrafficDbHelper::GetUserSpeedLimit(user, service, limit);
  return limit;
}

TEST(BlockPolicies, AreAddedEditedAndDeleted) {
  // No account has a row yet, so each lookup writes.
  BlockDbHelper::AddBlockPolicy({Block("It's?", "10.0.0.1", {kAlice, kStaff}),
                                 Block("invalid", "", {kBob}), Block("bare", "10.0.0.9", {})});
  EXPECT_TRUE(Logged("Invalid blocked address policy, skip it."));
  BlockDbHelper::AddBlockPolicy({Block("It's?", "10.0.0.1", {kAlice})});
  std::vector<BlockPolicy> listed;
  BlockDbHelper::ListBlockPolicy(listed);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_THAT(listed[0], testing::FieldsAre(1, "It's?", "10.0.0.1", Targets{kAlice, kStaff}));

  // Edited to another's name, its targets join that one too.
  BlockDbHelper::AddBlockPolicy({Block("bare", "10.0.0.2", {kBob}, 1)});
  EXPECT_EQ(StoredBlocks(), (Lines{"1|bare|10.0.0.2|alice", "1|bare|10.0.0.2|bob",
                                   "1|bare|10.0.0.2|staff", "2|bare|10.0.0.9|bob"}));

  BlockDbHelper::DelBlockPolicy({Block("x", "x", {kAlice, kBob}, 1), Block("x", "x", {}, 2)});
  EXPECT_EQ(StoredBlocks(), (Lines{"1|bare|10.0.0.2|staff", "2|bare|10.0.0.9|bob"}));
  BlockDbHelper::DelBlockPolicy({Block("x", "x", {kStaff}, 1)});
  EXPECT_EQ(StoredBlocks(), Lines{"2|bare|10.0.0.9|bob"});
}

TEST(BlockPolicies, TakeIPv4NetworksAndHostNames) {
  const std::vector<std::string> addresses = {
      "10.0.0.0/0",   "10.0.0.0/32",           "192.0.2.9",      "lan",
      "Lan.Example.", "xn--bcher-kva.example", "a-b.c1.example", std::string(63, 'a') + ".example"};
  std::vector<BlockPolicy> policies;
  for (const std::string& address : addresses) policies.push_back(Block(address, address, {kBob}));
  BlockDbHelper::AddBlockPolicy(policies);
  EXPECT_THAT(BlockedFor("bob"), testing::UnorderedElementsAreArray(addresses));
}

TEST(BlockPolicies, ApplyToUsersAndTheirGroups) {
  EXPECT_EQ(BlockedFor("alice"), Lines{});
  BlockDbHelper::AddBlockPolicy({Block("a", "10.0.0.1", {kAlice, kStaff, kAdmin}),
                                 Block("b", "10.0.0.1", {kAlice}),
                                 Block("c", "10.0.1.0/24", {kBob})});
  EXPECT_EQ(BlockedFor("alice"), Lines{"10.0.0.1"});
  EXPECT_THAT(BlockedFor("bob"), UnorderedElementsAre("10.0.0.1", "10.0.1.0/24"));
  EXPECT_FAILS(BlockedFor("Admin"), TunvexException, "Failed to get UID");

  unlink(kDatabaseFile);
  EXPECT_EQ(BlockedFor("admin"), Lines{});
  EXPECT_FAILS(BlockedFor("bob"), TunvexException, "Failed to open db");
}

TEST(BlockPolicies, OneThatTheDatabaseRefusesIsUndoneAndReported) {
  Query(
      "CREATE TRIGGER refuse BEFORE INSERT ON block_address_target "
      "WHEN new.aid = (SELECT aid FROM account WHERE name = 'bob') "
      "BEGIN SELECT RAISE(FAIL, 'no'); END");
  const std::vector policies = {Block("a", "192.0.2.1", {kAlice}),
                                Block("b", "192.0.2.2", {kAlice, kBob}),
                                Block("c", "lan.example.", {kStaff})};
  EXPECT_FAILS(BlockDbHelper::AddBlockPolicy(policies), DBException,
               "Failed to add blocked address policy");
  EXPECT_EQ(StoredBlocks(), (Lines{"1|a|192.0.2.1|alice", "2|c|lan.example.|staff"}));
}

TEST(BlockPolicies, AnyOtherFailureStoresNothing) {
  std::vector<std::pair<BlockPolicy, const char*>> cases = {
      {Block("b", "10.0.0.2", {{TUNVEX_UG_USER, "nobody-at-all"}}), "Failed to get UID"},
      {Block(std::string(2000, 'b'), "10.0.0.2", {kBob}), "Failed to compose a SQL command"},
  };
  // What iptables would refuse or read otherwise, or what would carry words of its own.
  for (const std::string& address : std::vector<std::string>{"10.0.0.0/-0",
                                                             "10.0.0.0/+8",
                                                             "10.0.0.0/08",
                                                             "10.0.0.0/33",
                                                             "10.0.0.0/",
                                                             "1.2.3.4/99",
                                                             "10.5",
                                                             "0x0a000005",
                                                             "010.0.0.1",
                                                             "a..example",
                                                             "-a.example",
                                                             "a-.example",
                                                             "a b",
                                                             "lan;reboot",
                                                             "1.2.3.4 -j ACCEPT",
                                                             "lan\n-A x",
                                                             ".",
                                                             std::string(64, 'a') + ".example",
                                                             "lan.example/24",
                                                             "10.0.0.1/24/8"}) {
    cases.push_back({Block("b", address, {kBob}), "Invalid blocked address"});
  }
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad.block_address);
    const std::vector policies = {Block("a", "10.0.0.1", {kAlice}), bad};
    EXPECT_FAILS(BlockDbHelper::AddBlockPolicy(policies), TunvexException, message);
    EXPECT_EQ(StoredBlocks(), Lines{});
  }
}

TEST(SpeedLimits, TheSmallestThatAppliesWins) {
  EXPECT_EQ(LimitOf("alice", "tunvex-openvpn"), 0);
  TrafficDbHelper::AddTrafficPolicy(
      {Limit("a", "all", 1024, {kStaff, kAdmin}), Limit("b", "tunvex-openvpn", 2048, {kAlice}),
       Limit("c", "tunvex-l2tp", 512, {kAlice}), Limit("d", "tunvex-pptp", 0, {kBob}),
       Limit("e", "tunvex-sstp", 256, {{TUNVEX_UG_ALL, "all"}})});
  const std::tuple<const char*, const char*, uint32_t> cases[] = {
      {"alice", "tunvex-openvpn", 1024},
      {"alice", "tunvex-l2tp", 512},
      {"alice", "all", 1024},
      {"alice", "bogus", 1024},
      {"bob", "tunvex-l2tp", 1024},
      {"bob", "tunvex-pptp", 0},
      {"bob", "tunvex-sstp", 256},
      {"daemon", "tunvex-sstp", 256},
      {"admin", "tunvex-sstp", 0},
  };
  std::set<TrafficDbHelper::UserService> wanted = {{"nobody-at-all", "tunvex-l2tp"}};
  std::map<TrafficDbHelper::UserService, uint32_t> expected;
  for (const auto& [user, service, limit] : cases) {
    EXPECT_EQ(LimitOf(user, service), limit) << user << " on " << service;
    wanted.emplace(user, service);
    expected[{user, service}] = limit;
  }
  // At once, the same; a user whom the system does not know is left out.
  std::map<TrafficDbHelper::UserService, uint32_t> limits = {{{"stale", "all"}, 1}};
  std::set<std::string> users;
  for (const auto& [user, service] : wanted) users.insert(user);
  TrafficDbHelper::GetUsersSpeedLimits(wanted, Utils::FindUsers(users), limits);
  EXPECT_EQ(limits, expected);
}

TEST(SpeedLimits, AreStoredOnlyForAKnownService) {
  TrafficDbHelper::AddTrafficPolicy(
      {Limit("all", "all", 1024, {kAlice}), Limit("unknown", "unknown", 10, {kAlice}),
       Limit("bogus", "tunvex-bogus", 20, {kAlice}), Limit("rdp", "tunvex-rdp", 30, {kAlice})});
  EXPECT_EQ(Query("SELECT policy_name, pid FROM traffic_info"), (Lines{"all|0", "rdp|8"}));
  EXPECT_TRUE(Logged("Invalid traffic policy, skip it."));

  // As an earlier version stored it: it applies to no service, and can still be deleted.
  Query(
      "INSERT INTO traffic_info (policy_name, pid, speed_limit) VALUES ('old', 9, 5); "
      "INSERT INTO traffic_target SELECT last_insert_rowid(), aid FROM account WHERE name = "
      "'alice'");
  for (const char* service : {"tunvex-other", "unknown", ""}) {
    EXPECT_EQ(LimitOf("alice", service), 1024) << service;
  }
  EXPECT_EQ(LimitOf("alice", "tunvex-rdp"), 30);
  std::vector<TrafficPolicy> listed;
  TrafficDbHelper::ListTrafficPolicy(listed);
  TrafficDbHelper::DelTrafficPolicy(listed);
  EXPECT_EQ(Query("SELECT * FROM traffic_info"), Lines{});
}

TEST(SpeedLimits, AreEditedAndDeletedAsListed) {
  TrafficDbHelper::AddTrafficPolicy({Limit("a", "all", 1, {kAlice}), Limit("b", "", 2, {kBob})});
  std::vector<TrafficPolicy> listed;
  TrafficDbHelper::ListTrafficPolicy(listed);
  listed.at(0).service = "web-portal";
  listed.at(0).speed_limit = 4000000000;
  TrafficDbHelper::AddTrafficPolicy(listed);

  TrafficDbHelper::ListTrafficPolicy(listed);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_THAT(listed[0], testing::FieldsAre(1, "a", "web-portal", 4000000000, Targets{kAlice}));
  TrafficDbHelper::DelTrafficPolicy(listed);
  EXPECT_EQ(Query("SELECT * FROM traffic_info"), Lines{});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
