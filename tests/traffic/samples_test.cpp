/*
 * Stores traffic samples through the helper and compares the raw table rows. A user's sample names
 * a login and a target, and its row carries the id of the online connection that matches both. The
 * cases cover that matching, the storing of a whole sampling as one unit, and the listing by time.
 */
#include "support/device.h"
#include "support/matchers.h"
#include "traffic/traffic_db_helper.h"

namespace VOSK::Tunvex::test {
namespace {

using Traffic = TrafficDbHelper;

constexpr uint32_t kAlice = 1025;
constexpr uint32_t kBob = 1026;
constexpr uint32_t kNobody = 4242;

Lines RowCounts() {
  return Query(
      "SELECT COUNT(*) FROM traffic_data; SELECT COUNT(*) FROM traffic_protocol_data; "
      "SELECT COUNT(*) FROM traffic_s2s_data");
}

TEST(TrafficSamples, GoToTheUsersOnlineConnection) {
  CntDbHelper::UpdateCnt(AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1"));
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.10");
  // Two tabs of one login on one target.
  AddConnection("bob", TUNVEX_VPN_RDP, "It's?");
  AddConnection("bob", TUNVEX_VPN_RDP, "It's?");

  Traffic::InsertTrafficData(Traffic::TrafficConf{kAlice, "10.0.0.1", 10, 5000000000, 2, 100});
  // In a batch, entries without an online connection are dropped and the rest is kept. Bob's last
  // entry goes to id 5, the newer of his two equal connections.
  Traffic::InsertSampling({.connections = {{kBob, "10.0.0.1", 10, 3, 4, 110},
                                           {kNobody, "10.0.0.10", 10, 5, 6, 110},
                                           {kBob, "It's?", 10, 7, 8, 110}}});
  EXPECT_EQ(Query("SELECT * FROM traffic_data"), (Lines{"2|10|5000000000|2|100", "5|10|7|8|110"}));
  // Given singly, a sample without a connection throws instead.
  EXPECT_FAILS(Traffic::InsertTrafficData(Traffic::TrafficConf{kNobody, "x", 10, 1, 1, 100}),
               TunvexException, "");
}

TEST(TrafficSamples, OfOneSamplingAreStoredAllOrNone) {
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");
  // The tunnel id 0 is what makes this sampling invalid; with 2 it is accepted below.
  Traffic::Sampling sampling = {.services = {{1, 3, 10, 4, 5, 100}},
                                .tunnels = {{0, 10, 6, 7, 100}}};
  // Far more than one statement holds.
  sampling.connections.assign(500, {kAlice, "10.0.0.1", 10, 1, 2, 100});
  EXPECT_FAILS(Traffic::InsertSampling(sampling), TunvexException, "Invalid argument");

  sampling.tunnels[0].tid = 2;
  // In SQLite, RAISE(FAIL) keeps the changes made before it, so the zero counts below need a
  // rollback by the helper.
  Query("CREATE TRIGGER t BEFORE INSERT ON traffic_s2s_data BEGIN SELECT RAISE(FAIL, 'no'); END");
  EXPECT_FAILS(Traffic::InsertSampling(sampling), TunvexException,
               "Failed to execute a SQL command");
  EXPECT_EQ(RowCounts(), (Lines{"0", "0", "0"}));

  Query("DROP TRIGGER t");
  Traffic::InsertSampling(sampling);
  EXPECT_EQ(RowCounts(), (Lines{"500", "1", "1"}));
  EXPECT_EQ(Query("SELECT * FROM traffic_s2s_data"), Lines{"2|10|6|7|100"});

  Traffic::ClearTrafficDb();
  EXPECT_EQ(RowCounts(), (Lines{"0", "0", "0"}));
  // No free pages means that clearing also shrank the file.
  EXPECT_EQ(Query("PRAGMA freelist_count"), Lines{"0"});
}

TEST(TrafficSamples, OfServicesAreListedByTime) {
  // Both bounds are inclusive and compared as numbers: as text, "1000" sorts before "90" and the
  // range would be empty.
  for (const int64_t time : {1000, 1001, 90, 89}) {
    Traffic::InsertTrafficData(Traffic::TrafficServiceConf{2, 3, 10, 5000000000, 5, time});
  }
  // The one element already in the list must be gone afterwards.
  std::vector<Traffic::TrafficServiceConf> listed(1);
  Traffic::ListServiceTraffic(listed, "90", "1000");
  EXPECT_THAT(listed, testing::ElementsAre(testing::FieldsAre(2, 3, 10, 5000000000, 5, 90),
                                           testing::FieldsAre(2, 3, 10, 5000000000, 5, 1000)));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
