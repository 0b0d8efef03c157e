#include "platform/tc/tc.h"

#include "support/matchers.h"
#include "support/traffic_control.h"
#include "tc/tc_tables.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;

// The same rules on br0 and on tun0, under the services 501 and 502.
int Install(const std::vector<Json::Value>& user_rules) {
  Json::Value rules;
  for (const char* interface : {"br0", "tun0", "absent0"}) {
    Json::Value& entry = rules.append(Json::objectValue);
    entry["interface"] = interface;
    entry["maximum"] = 125000;
    for (const Json::Value& rule : user_rules) entry["rule"].append(rule);
    for (const int service : {501, 502}) entry["rule"].append(ServiceRule(service, 125000));
  }
  return VOSKSetServiceTcRules("Test", rules);
}

class Htb : public testing::Test {
 protected:
  void SetUp() override {
    BootNetwork();
    AddPlainClients();
    Shell("iptables -t mangle -A POSTROUTING -j CLASSIFY --set-class 1fd:0000");
    ASSERT_EQ(Install({UserRule(509, 502, 1000), UserRule(510, 502, 0)}), 0);
    MoveKilobytes("10.8.0.2", 3);
  }
};

TEST_F(Htb, AppliesOnlyTheDifferenceAndKeepsTheCounters) {
  EXPECT_EQ(UserClasses("br0")[509].ceiling, "8Mbit");
  EXPECT_EQ(UserClasses("br0")[510].ceiling, "1Gbit");
  const uint64_t bytes = UserClasses("br0")[509].bytes;
  ASSERT_GE(bytes, 3000U);

  Shell("cp -L /sbin/tc /run/tc");
  ReplaceProgram("/sbin/tc", "[ $1 != -batch ] || cat $2 >>/run/batches; exec /run/tc \"$@\"");
  ASSERT_EQ(Install({UserRule(509, 502, 1000), UserRule(510, 502, 0)}), 0);
  EXPECT_THAT(CallsOf("/sbin/tc"), IsEmpty());
  ASSERT_EQ(Install({UserRule(509, 502, 500), UserRule(1000, 501, 0)}), 0);
  EXPECT_EQ(CallsOf("/sbin/tc").size(), 1U);
  EXPECT_FALSE(Succeeds("grep 'classid 1:50[12] ' /run/batches"));

  auto classes = UserClasses("br0");
  EXPECT_THAT(classes, ElementsAre(Key(509), Key(1000)));
  EXPECT_EQ(classes[509].ceiling, "4Mbit");
  EXPECT_GE(classes[509].bytes, bytes);

  ASSERT_EQ(Install({UserRule(509, 501, 500)}), 0);
  EXPECT_EQ(UserClasses("br0")[509].parent, 501);

  ASSERT_EQ(VOSKRemoveServiceTcRules("Test"), 0);
  EXPECT_FALSE(Succeeds("tc qdisc show | grep -v noqueue"));
  EXPECT_FALSE(Succeeds("nft list tables | grep vosktc"));
}

TEST_F(Htb, ARenewalRestartsTheUsersClassesInOneBatch) {
  const uint64_t before = UserClasses("br0")[509].bytes;
  ASSERT_GE(before, 3000U);
  Shell("cp -L /sbin/tc /run/tc");
  ReplaceProgram("/sbin/tc", "exec /run/tc \"$@\"");
  Shell("nft delete table inet vosktc");
  Json::Value rules;
  for (const char* interface : {"br0", "tun0"}) {
    Json::Value& entry = rules.append(Json::objectValue);
    entry["interface"] = interface;
    entry["maximum"] = 125000;
    for (const Json::Value& rule : {UserRule(509, 502, 1000), UserRule(511, 502, 0)})
      entry["rule"].append(rule);
    for (const int service : {501, 502}) entry["rule"].append(ServiceRule(service, 125000));
  }
  ASSERT_EQ(VOSKRenewServiceTcRules("Test", rules), 0);
  EXPECT_EQ(CallsOf("/sbin/tc").size(), 1U);
  EXPECT_TRUE(vosk::tc::IsClassifying());
  const auto classes = UserClasses("br0");
  EXPECT_THAT(classes, ElementsAre(Key(509), Key(511)));
  // Whatever else the device sent meanwhile goes there as well.
  EXPECT_LT(classes.at(509).bytes, 1000U);
  EXPECT_EQ(classes.at(509).ceiling, "8Mbit");
}

TEST_F(Htb, RepairsOneInterfaceWithoutResettingTheOthers) {
  for (const char* damage :
       {"tc qdisc del dev tun0 root", "ip link del tun0; ip tuntap add tun0 mode tun"}) {
    Shell(damage);
    static int mark = 510;
    ASSERT_EQ(Install({UserRule(509, 502, 1000), UserRule(++mark, 502, 0)}), 0) << damage;
    EXPECT_THAT(UserClasses("tun0"), ElementsAre(Key(509), Key(mark))) << damage;
    EXPECT_THAT(UserClasses("br0"), ElementsAre(Key(509), Key(mark))) << damage;
    EXPECT_GE(UserClasses("br0")[509].bytes, 3000U) << damage;
  }
}

TEST_F(Htb, RefusesWhatItCannotInstall) {
  for (const char* rules :
       {R"({})", R"([7])", R"([{"interface": "br0 root\nqdisc", "maximum": 1, "rule": []}])",
        R"([{"interface": "br0", "maximum": 0, "rule": []}])",
        R"([{"interface": "br0", "maximum": 1, "rule": [{"mark": "509"}]}])"}) {
    EXPECT_LT(VOSKSetServiceTcRules("Test", ParseJson(rules).value()), 0) << rules;
  }
  EXPECT_LT(Install({UserRule(10000, 502, 0)}), 0);
  EXPECT_EQ(VOSKRemoveServiceTcRules("Other"), 0);
  EXPECT_THAT(UserClasses("br0"), ElementsAre(Key(509), Key(510)));

  ReplaceProgram("/sbin/tc", "exit 2");
  EXPECT_LT(Install({}), 0);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
