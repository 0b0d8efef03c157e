#include "platform/webapi/api_runner.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/json.h"
#include "utils/user_data_collector.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

TEST(UsageCounters, StartAgainEachLocalMonth) {
  setenv("TZ", "CET-1", 1);
  FakeClock clock(1767221999);  // the last second of 2025 there
  const UserDataDbHelper counters;
  EXPECT_EQ(counters.GetCounterValue("it's", 202512), 0);
  EXPECT_EQ(counters.IncreaseCounter("it's"), 1);
  counters.InsertOrUpdate("it's", 41, "note");
  UserDataDbHelper::UserData record;
  ASSERT_TRUE(counters.GetRecord("it's", 202512, record));
  EXPECT_THAT(record, testing::FieldsAre("it's", 202512, "note", 41));
  EXPECT_EQ(counters.IncreaseCounter("it's"), 42);

  clock.Advance(1s);
  EXPECT_EQ(counters.IncreaseCounter("it's"), 1);
  EXPECT_EQ(Query("SELECT * FROM user_data_collection"),
            (Lines{"it's|202512||42", "it's|202601||1"}));
  EXPECT_TRUE(counters.HasCounter("log_rotate"));
  EXPECT_FALSE(counters.HasCounter("LOG_ROTATE"));
}

TEST(UsageCounters, LoseNoIncrementAndHideNoFailure) {
  const FakeClock clock;
  const UserDataDbHelper counters;
  ASSERT_TRUE(InProcesses(6, [&](int) {
    for (int i = 0; i < 40; ++i) counters.IncreaseCounter("log_rotate");
  }));
  EXPECT_EQ(counters.GetCounterValue("log_rotate", counters.GetNowYearMonth()), 240);

  Query("DROP TABLE user_data_collection");
  EXPECT_FAILS(counters.IncreaseCounter("x"), TunvexException, "Failed to add user data record");
  EXPECT_FAILS(counters.GetCounterValue("x", 1), DBException, "Failed to get user data record");
}

// By API, less its "VOSK.Tunvex.".
constexpr char kAnswers[] = R"({
  "AppPriv": {"data": [
    {"entity_type": "user", "name": "alice",
     "rules": [{"app_id": "VOSK.QDS.Tunvex.RDP"}, {"app_id": "VOSK.QDS.Tunvex.L2TP"},
               {"app_id": "VOSK.QDS.Tunvex.L2TP"}]},
    {"entity_type": "user", "name": "bob",
     "rules": [{"app_id": "VOSK.QDS.Tunvex.L2TP"}, {"app_id": "VOSK.QDS.Tunvex.WebPortal"}]},
    {"entity_type": "user", "name": "carol"},
    {"entity_type": "user", "name": "dave"},
    {"entity_type": "group", "name": "staff", "rules": [{"app_id": "VOSK.QDS.Tunvex.PPTP"}]},
    {"entity_type": "group", "name": "users", "rules": [{"app_id": "VOSK.QDS.Tunvex.SSL"}]}]},
  "Object.Ippool": {"pools": [{}, {}]},
  "Log.Setting": {"max_log_size": 50},
  "Service.PPTP": {"enable": true, "deny_duplicate_login": false, "port": 443},
  "Service.L2TP": {"enable": false, "deny_duplicate_login": true, "psk": "secret"},
  "Service.OpenVPN": {"enable": true},
  "Service.SSLVPN": {"enable": true, "deny_duplicate_login": true, "port": 443, "secure": "high",
                     "encryption": "AES", "authentication": "SHA"},
  "Service.SSTP": {"enable": false, "deny_duplicate_login": false, "port": 444},
  "WebPortal": {"enable": true, "port": 8443},
  "WebPortal.Default": {"port": 443, "portals": [{"alias": true}, {"alias": false}, {}]},
  "Overview": {"data": [
    {"pptp": {"connected": 3, "received": 4000000000, "sent": 1}, "sstp": {"connected": 1}},
    {"pptp": {"connected": 1, "received": 5000000000, "sent": 2}, "l2tp": {"connected": 2}}]},
  "WebPortal.Favorite": {"portals": [{}]},
  "Site2Site.IPsec": {"sites": [
    {"name": "branch", "enable": true, "enable_nat": false, "local_lan": ["a", "b"],
     "remote_lan": ["c"], "phase1_setting": {"dh": 14}, "phase2_setting": {"pfs": true}}]}
})";

constexpr char kDocument[] = R"({
  "app_priv": {
    "pptp": {"enable_for_all_users": false, "enabled_users_size": 1},
    "l2tp": {"enable_for_all_users": false, "enabled_users_size": 3},
    "openvpn": {"enable_for_all_users": false, "enabled_users_size": 1},
    "sslvpn": {"enable_for_all_users": true, "enabled_users_size": 4},
    "sstp": {"enable_for_all_users": false, "enabled_users_size": 1},
    "webportal": {"enable_for_all_users": false, "enabled_users_size": 2}},
  "object": {"object_size": 2},
  "log": {"max_log_size": 50.0, "log_clear_connection": 0, "log_clear_user": 1, "log_clear_admin": 0},
  "service": {
    "pptp": {"enable": true, "deny_duplicate_login": false},
    "l2tp": {"enable": false, "deny_duplicate_login": true},
    "openvpn": {"enable": true, "deny_duplicate_login": null},
    "sslvpn": {"enable": true, "deny_duplicate_login": true, "use_443_port": true, "secure": "high",
               "encryption": "AES", "authentication": "SHA"},
    "sstp": {"enable": false, "deny_duplicate_login": false, "use_443_port": false},
    "webportal": {"enable": true, "portal_size": 3, "use_443_port": true, "alias_size": 1}},
  "overview": {
    "pptp": {"max_users": 3, "received": 9000000000, "sent": 3},
    "l2tp": {"max_users": 2, "received": 0, "sent": 0},
    "openvpn": {"max_users": 0, "received": 0, "sent": 0},
    "sslvpn": {"max_users": 0, "received": 0, "sent": 0},
    "sstp": {"max_users": 1, "received": 0, "sent": 0},
    "webportal": {"max_users": 0, "received": 0, "sent": 0},
    "max_total_users": 5},
  "webportalui": {
    "favorite_size": 1, "webportal_open_by_go": 0, "webportal_download_certificate": 0,
    "sslvpn_connect_from_windows": 0, "sslvpn_connect_from_linux": 1, "sslvpn_connect_from_mac": 0,
    "sslvpn_connect_from_ios": 0, "sslvpn_connect_from_android": 0},
  "connectivity": {
    "connection_open_detail": 1, "connection_open_history_before_1_day": 0,
    "connection_open_history_before_2_day": 0, "connection_open_history_before_3_day": 0,
    "connection_open_history_before_4_day": 0, "connection_open_history_before_5_day": 0,
    "connection_open_history_before_6_day": 0, "connection_open_history_before_7_day": 0},
  "site2site": {"sites": [
    {"enable": true, "enable_nat": false, "local_lan": 2, "remote_lan": 1,
     "phase1_setting": {"dh": 14}, "phase2_setting": {"pfs": true}}]}
})";

class UsageStatistics : public testing::Test {
 protected:
  UsageStatistics() {
    for (const char* key :
         {"log_clear_user", "log_rotate", "sslvpn_connect_from_linux", "connection_open_detail"}) {
      UserDataDbHelper().IncreaseCounter(key);
    }
    const Json::Value answers = ParseJson(kAnswers).value();
    for (const std::string& api : answers.getMemberNames()) {
      APIRunner::Register("VOSK.Tunvex." + api, [this, api, answers](const auto& request) {
        if (api == failing) throw std::runtime_error("out of order");
        params[api] = WriteJson(request.params);
        return answers[api];
      });
    }
  }

  static std::string Collected() { return WriteJson(UserDataCollector().GetUserData(), " "); }

  FakeClock clock{1800000000};
  std::string failing;
  std::map<std::string, std::string> params;
  Json::Value expected = ParseJson(kDocument).value();
};

TEST_F(UsageStatistics, ComeFromTheApisAndTheCounters) {
  EXPECT_EQ(Collected(), WriteJson(expected, " "));
  EXPECT_EQ(params["AppPriv"], R"({"ug_type":"all"})");
  EXPECT_EQ(params["Overview"], R"({"time_from":"1774080000","time_to":"1800000000"})");

  EXPECT_EQ(UserDataCollector().AppPrivTypeToApiType("VOSK.QDS.Tunvex.SSL"), "sslvpn");
  EXPECT_FAILS(UserDataCollector().VpnTypeToApiType(TUNVEX_VPN_RDP), InternalErrorException,
               "Unknown type");
}

TEST_F(UsageStatistics, KeepTheRestWhenAnApiFails) {
  const Json::Value whole = expected;
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"AppPriv", "app_priv", "null"},
      {"Log.Setting", "log", "null"},
      {"Service.L2TP", "service", R"({"pptp": {"enable": true, "deny_duplicate_login": false}})"},
      {"Overview", "overview", "null"},
  };
  for (const auto& [api, member, left] : cases) {
    failing = api;
    expected = whole;
    expected[member] = ParseJson(left).value();
    EXPECT_EQ(Collected(), WriteJson(expected, " "));
    EXPECT_TRUE(Logged("Failed to collect " + member));
  }
}

}  // namespace
}  // namespace VOSK::Tunvex::test
