#include "utils/log_db_helper.h"

#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

constexpr auto kInfo = LogDbHelper::LEVEL_INFO;

Lines Entries(bool admin, const LogDbHelper::SearchCond& cond = {}) {
  std::vector<LogDbHelper::Log> entries;
  LogDbHelper::ListLog(entries, admin, cond);
  Lines lines;
  for (const auto& entry : entries) {
    lines.push_back(std::to_string(entry.time) + " " + entry.username + ": " + entry.message);
  }
  return lines;
}

TEST(EventLogs, AreWrittenSearchedAndClearedApart) {
  const FakeClock clock(1000);
  LogDbHelper::AddLog("bob", kInfo, TUNVEX_VPN_PPTP, TUNVEX_MSG_MISC, "100% alice's");
  LogDbHelper::AddLog(5, "alice", kInfo, TUNVEX_VPN_L2TP, TUNVEX_MSG_LOGIN_DUPLICATED);
  LogDbHelper::AddLog("admin", kInfo, TUNVEX_ADMIN_LOG_OBJECT, TUNVEX_MSG_EDIT_OBJECT, "a", "b");
  const std::string bob = "1000 bob: Misc message: 100% alice's";
  const std::string alice = "5 alice: Login duplicated";

  EXPECT_EQ(Entries(false, {{.order_by = "name", .order = "asc"}}), (Lines{alice, bob}));
  EXPECT_EQ(Entries(false, {{.offset = 1, .order_by = "time", .order = "asc"}}), Lines{bob});
  EXPECT_EQ(Entries(false, {{}, TUNVEX_VPN_PPTP, "ALICE"}), Lines{bob});
  EXPECT_EQ(LogDbHelper::CountLog(false, {{.limit = 1}, 9, "ALICE"}), 2);
  EXPECT_EQ(Entries(true, {{}, TUNVEX_ADMIN_LOG_OBJECT}), Lines{"1000 admin: Edit object [a]:b"});
  EXPECT_EQ(LogDbHelper::CountLog(true, {{}, 9, "admin"}), 0);

  LogDbHelper::ClearEventLogDb(true);
  EXPECT_EQ(Entries(true), Lines{});
  EXPECT_EQ(Entries(false).size(), 2);
}

TEST(EventLogs, CutLongMessagesAndRefuseBadEntries) {
  const std::string long_text(600, 'x');
  LogDbHelper::AddLog("bob", kInfo, TUNVEX_VPN_SSL, TUNVEX_MSG_MISC, long_text.c_str());
  EXPECT_EQ(Query("SELECT length(message) FROM user_log"), Lines{"511"});

  EXPECT_FAILS(LogDbHelper::AddLog("", kInfo, TUNVEX_VPN_SSL, TUNVEX_MSG_DENY), TunvexException,
               "Invalid log message: no user name");
  EXPECT_FAILS(LogDbHelper::AddLog({.username = "bob"}, false), TunvexException,
               "Invalid argument");
  EXPECT_FAILS(Entries(true, {{.order_by = "alt_id"}}), TunvexException, "Invalid argument");
}

// Too few would have the format read what was never passed.
TEST(EventLogs, TakeAsManyTextsAsTheirMessageHasPlaces) {
  EXPECT_FAILS(LogDbHelper::AddLog("bob", kInfo, TUNVEX_ADMIN_LOG_CONNECTION,
                                   TUNVEX_MSG_TERMINATE_CONNECTION, "tunvex-l2tp", "bob"),
               TunvexException,
               "Invalid log message: [Terminate the [%s] connection of user [%s] from [%s]] takes "
               "3 texts, given 2");
  EXPECT_FAILS(LogDbHelper::AddLog("bob", kInfo, TUNVEX_VPN_SSL, TUNVEX_MSG_DENY, "extra"),
               TunvexException, "Invalid log message: [Deny] takes 0 texts, given 1");
  const char* none = nullptr;
  EXPECT_FAILS(LogDbHelper::AddLog(5, "bob", kInfo, TUNVEX_VPN_SSL, TUNVEX_MSG_MISC, none),
               TunvexException, "Invalid log message: [Misc message: %s] takes 1 texts, given 0");
  EXPECT_TRUE(Logged("Invalid log message: [Deny] takes 0 texts, given 1"));
  EXPECT_EQ(Query("SELECT count(*) FROM user_log, admin_log"), Lines{"0"});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
