/*
 * Runs the connection records through their life in the database: adding, filtering, summing
 * traffic, closing and refusing bad input. The fixture stores three connections under a clock that
 * stands at 1000, so the durations of open connections are fixed numbers. Most checks go through
 * the helper's own listing, while the closing test reads the table itself to see stop times and
 * states.
 */
#include "utils/cnt_db_helper.h"

#include "include/paths.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;
using Cond = CntDbHelper::SearchCond;

// At time 1000, with two samples of the first connection.
class ConnectionRecords : public testing::Test {
 protected:
  ConnectionRecords() {
    // The durations at time 1000 are 100 for this closed connection, 700 for the next one and 50
    // for bob's, which gives the order expected when sorting by time_duration.
    Add("alice", "tunvex-l2tp", "10.0.0.1", "192.0.2.7", 100, 200);
    // A stop time of -1 stores a connection that is still online.
    Add("alice", "tunvex-l2tp", "10.0.0.10", "192.0.2.8", 300, -1);
    Add("bob", "tunvex-pptp", "It's", "2001:DB8::1", 950, -1);
    // The uploads add up to 5000000001, more than 32 bits hold, and the samples lie on both sides
    // of time 150, which a test below uses as its bound.
    Query("INSERT INTO traffic_data VALUES (1, 10, 5000000000, 7, 110), (1, 10, 1, 2, 190)");
  }

  static void Add(const char* user, const char* protocol, const char* signature, const char* from,
                  int64_t start, int64_t stop) {
    CntDbHelper::AddCnt({.username = user,
                         .protocol = protocol,
                         .signature = signature,
                         .ip_from = from,
                         .time_start = start,
                         .time_stop = stop});
  }

  // Keeps the order of the listing, so the comparisons check sorting as well as filtering.
  static Lines Signatures(const Cond& cond) {
    std::vector<CntDbHelper::Conf> records;
    CntDbHelper::ListCnt(records, cond);
    Lines signatures;
    for (const auto& record : records) signatures.push_back(record.signature);
    return signatures;
  }

  FakeClock clock{1000};
};

TEST_F(ConnectionRecords, AreFilteredSortedAndPaged) {
  // Different conditions must all hold, while the values within one list are alternatives. The
  // time window 200 to 299 catches the connection that ran from 100 to 200 and misses the one that
  // started at 300.
  const std::pair<std::function<void(Cond&)>, Lines> cases[] = {
      {[](Cond&) {}, {"10.0.0.1", "10.0.0.10", "It's"}},
      {[](Cond& c) {
         // The empty entry is ignored, or it would let "It's" in as well. The other entry matches
         // as a part of 10.0.0.10.
         c.online = 1, c.signatures = {"", "10.0.0.1"};
       },
       {"10.0.0.10"}},
      {[](Cond& c) {
         // Signatures match without regard to case. The keyword then leaves bob alone, whose name
         // has an "o".
         c.signatures = {"IT'S", "0.10"}, c.keyword = "o";
       },
       {"It's"}},
      {[](Cond& c) {
         // An unknown protocol in the list adds nothing and is no error here, though adding a
         // record with one is.
         c.protocols = {"tunvex-pptp", "bogus"};
       },
       {"It's"}},
      {[](Cond& c) {
         c.ip_froms = {"db8"}, c.aids = {2, 3};
       },
       {"It's"}},
      {[](Cond& c) { c.time_from = 200, c.time_to = 299; }, {"10.0.0.1"}},
      {[](Cond& c) { c.time_start = 100, c.time_stop = 200; }, {"10.0.0.1"}},
      {[](Cond& c) { c.offset = 2; }, {"It's"}},
      {[](Cond& c) { c.order_by = "protocol", c.order = "dEsC", c.limit = 1; }, {"It's"}},
      {[](Cond& c) { c.order_by = "time_duration", c.order = "ASC"; },
       {"It's", "10.0.0.1", "10.0.0.10"}},
  };
  for (const auto& [narrow, expected] : cases) {
    Cond cond;
    narrow(cond);
    EXPECT_EQ(Signatures(cond), expected) << "case " << &narrow - &cases[0].first;
    // Values below zero mean that no paging was asked for. The count is compared in those cases
    // alone, since a page may hold fewer records than match.
    if (cond.offset < 0 && cond.limit < 0) {
      EXPECT_EQ(CntDbHelper::CountCnt(cond), expected.size());
    }
  }
}

TEST_F(ConnectionRecords, SumTheirTraffic) {
  std::vector<CntDbHelper::Conf> records;
  Cond cond;
  // The bound also applies to the samples: the one at 190 is left out, so the upload is 5000000000
  // without the extra 1.
  cond.time_to = 150;
  CntDbHelper::ListCntWithTraffic(records, cond);
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].upload, 5000000000);
  EXPECT_EQ(records[0].protocol, "tunvex-l2tp");
  EXPECT_EQ(records[0].time_duration, 100);

  std::vector<CntDbHelper::UidAggrConf> users;
  CntDbHelper::ListUidAggrCnt(users, {});
  ASSERT_EQ(users.size(), 2);
  // Alice's two connections become one row with the count 2, the uploads 5000000000 + 1, the
  // downloads 7 + 2 and the earlier start, 100.
  EXPECT_THAT(users[0], testing::FieldsAre(2, "alice", "tunvex-l2tp", 2, 5000000001, 9, 100,
                                           kStillOnline, 300));
  EXPECT_EQ(CntDbHelper::CountUidAggrCnt({}), 2);
}

TEST_F(ConnectionRecords, AreClosedOnce) {
  // Capping the stop time at 9999 gives open connections a short, fixed value to compare with.
  const auto states = [] { return Query("SELECT min(time_stop, 9999), status FROM connectivity"); };
  CntDbHelper::Conf record = {
      .protocol = "tunvex-l2tp", .signature = "10.0.0.10", .ip_from = "other"};
  // Without the status set, the update leaves the connection open.
  CntDbHelper::UpdateCnt(record);
  EXPECT_EQ(states(), (Lines{"200|0", "9999|0", "9999|0"}));

  record.status = true;
  CntDbHelper::UpdateCnt(record);
  clock.Advance(5s);
  // Five seconds later the same update must not move the stop time, which stays 1000.
  CntDbHelper::UpdateCnt(record);
  // Closes what is still open for this protocol, at the current time 1005; the records closed
  // before keep their times.
  CntDbHelper::CheckAbnormalCnt("tunvex-pptp");
  EXPECT_EQ(states(), (Lines{"200|0", "1000|1", "1005|1"}));

  // A session is found by its signature even though it was closed above.
  EXPECT_TRUE(CntDbHelper::CheckSessionExist("10.0.0.10"));
  EXPECT_FALSE(CntDbHelper::CheckSessionExist("10.0.0.2"));
  EXPECT_FALSE(CntDbHelper::CheckSessionExist("It's"));
}

TEST_F(ConnectionRecords, RefuseWhatTheyCannotStoreOrSort) {
  EXPECT_FAILS(Add("bob", "bogus", "x", "y", 1, 2), TunvexException, "Invalid argument");
  EXPECT_FAILS(Add("bob", "tunvex-l2tp", "x", "", 1, 2), TunvexException, "Invalid argument");
  // Sort columns and directions outside the accepted ones are refused, even a term that SQL itself
  // would take.
  EXPECT_FAILS(Signatures({{.order_by = "cid"}}), TunvexException, "Invalid argument");
  EXPECT_FAILS(Signatures({{.order_by = "count", .order = "ASC; --"}}), TunvexException,
               "Invalid argument");

  Cond huge;
  // So many ids make the statement longer than the 4095 bytes that one may have.
  huge.aids.resize(400);
  EXPECT_FAILS(Signatures(huge), InternalErrorException, "Failed to compose a SQL command");
  unlink(kDatabaseFile);
  EXPECT_FAILS(Signatures({}), DBException, "Failed to open connectivity database");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
