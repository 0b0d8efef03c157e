#include <map>
#include <set>

#include "platform/base/text.h"
#include "platform/core/privilege.h"
#include "support/device.h"
#include "support/matchers.h"
#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Accounts, KeepTheirIdThroughRenamingAndDeletion) {
  const unsigned aid = Utils::GetDBAccountID(TUNVEX_UG_USER, "alice");
  EXPECT_EQ(Utils::GetDBAccountID(TUNVEX_UG_USER, 1025), aid);

  Shell(R"(sed -i "s/^alice:/CORP\\\\o'neil:/" /etc/passwd)");
  EXPECT_EQ(Utils::AIDToName(aid), R"(CORP\o'neil)");
  EXPECT_EQ(Utils::GetDBAccountID(TUNVEX_UG_USER, R"(CORP\\o'neil)"), aid);
  EXPECT_EQ(Utils::GetDBAccountID(TUNVEX_UG_USER, "o'neil@CORP"), aid);
  EXPECT_FAILS(Utils::GetDBAccountID(TUNVEX_UG_USER, "alice"), InternalErrorException,
               "Failed to get UID");

  Shell("sed -i /^CORP/d /etc/passwd");
  EXPECT_EQ(Utils::AIDToName(aid), R"(CORP\o'neil)");
  EXPECT_EQ(Utils::GetDBAccountID(TUNVEX_UG_USER, R"(CORP\o'neil)"), aid);
}

TEST(Accounts, CoverGroupsAndAllUsers) {
  // bob's group "users" is one that the database has not met.
  Utils::GetDBAccountID(TUNVEX_UG_USER, "bob");
  Utils::GetDBAccountID(TUNVEX_UG_GROUP, "staff");
  Utils::GetDBAccountID(TUNVEX_UG_USER, "alice");
  const auto names_of = [](const auto& user) {
    Database db;
    const Sql accounts = Utils::SelectUserAccounts(db, user);
    Lines names;
    for (const DbRow& row :
         db.Run("SELECT name FROM account WHERE aid IN (?) ORDER BY aid", accounts))
      names.push_back(row.Text("name"));
    return names;
  };
  EXPECT_EQ(names_of("bob"), (Lines{"all", "bob", "staff"}));
  EXPECT_EQ(names_of(1026U), (Lines{"all", "bob", "staff"}));
  EXPECT_FAILS(names_of("stranger"), InternalErrorException, "Failed to get UID");
  EXPECT_FAILS(names_of(4242U), TunvexException, "");
  EXPECT_EQ(Utils::AIDToName(Utils::GetDBAccountID(TUNVEX_UG_ALL, "anything")), "all");

  EXPECT_FAILS(Utils::GetDBAccountID(TUNVEX_UG_GROUP, 4242), TunvexException, "");
  EXPECT_FAILS(Utils::GetDBAccountID(TUNVEX_UG_ALL, 5), TunvexException, "Failed to find uid");
  EXPECT_FAILS(Utils::AIDToName(99), TunvexException, "Can not AID in DB");

  std::vector<UserTarget> targets;
  Utils::TransTargets("0:alice,1:staff,bogus,2:x:y", targets);
  EXPECT_EQ(targets, (std::vector<UserTarget>{{0, "alice"}, {1, "staff"}, {1, "x:y"}}));
}

// The batch, which reads the user and group lists once, against the questions one user at a time.
TEST(Accounts, OfManyUsersAtOnceAreThoseOfEachAlone) {
  Shell(R"(echo "CORP\\o'neil:x:1040:100::/:/bin/false" >>/etc/passwd)");
  // alice is named twice in one group, and in her own primary group.
  Shell("echo 'twice:x:60:alice,bob,alice' >>/etc/group");
  Shell("gid=$(id -g alice); sed -i \"/^[^:]*:x:$gid:/s/$/,alice/\" /etc/group");
  const std::set<std::string> users = {
      "alice", "bob", R"(CORP\\o'neil)", "o'neil@CORP", "stranger", "stranger@CORP", ""};
  std::map<std::string, std::pair<unsigned, std::vector<unsigned>>> alone;
  std::map<std::string, unsigned> uids;
  for (const std::string& user : users) {
    try {
      alone[user] = Utils::GetUserAndGroupIDs(user);
    } catch (const TunvexException&) {
      continue;
    }
    Utils::TransAccount(TUNVEX_UG_USER, user, uids[user]);
  }
  EXPECT_EQ(alone.size(), 4U);
  const Utils::KnownUsers known = Utils::FindUsers(users);
  std::map<std::string, std::pair<unsigned, std::vector<unsigned>>> found;
  for (const auto& [user, ids] : known) {
    found[user] = {ids.uid, std::vector<unsigned>(ids.groups.begin(), ids.groups.end())};
  }
  EXPECT_EQ(found, alone);
  std::map<std::string, unsigned> at_once;
  Utils::TransUserAccounts(known, at_once);
  EXPECT_EQ(at_once, uids);
}

TEST(Accounts, AreLocalOrNotAndMayExpire) {
  EXPECT_TRUE(Utils::IsLocalUser("alice"));
  EXPECT_FALSE(Utils::IsLocalUser("ali"));
  Shell("chage -E 2001-01-01 bob");
  EXPECT_TRUE(Utils::GetUserStatus("bob"));
  EXPECT_FALSE(Utils::GetUserStatus("alice"));
}

TEST(Privileges, AreGrantedPerServiceAccountAndAddress) {
  EXPECT_FALSE(Utils::HasPriv("admin", TUNVEX_VPN_L2TP, "192.0.2.7"));
  Grant("alice", TUNVEX_VPN_SSL);
  ASSERT_EQ(VKLIBAppPrivRuleSet({{VKLIB_APP_PRIV_GROUP, 50, "VOSK.QDS.Tunvex.RDP", {"192.0.2.7"}}}),
            0);

  EXPECT_TRUE(Utils::HasPriv("alice", TUNVEX_VPN_SSL, "192.0.2.7"));
  EXPECT_FALSE(Utils::HasPriv("alice", TUNVEX_VPN_SSTP, "192.0.2.7"));
  EXPECT_FALSE(Utils::HasPriv("bob", TUNVEX_VPN_SSL, "192.0.2.7"));
  EXPECT_TRUE(Utils::HasPriv("bob", TUNVEX_VPN_RDP, "::ffff:192.0.2.7"));
  EXPECT_FALSE(Utils::HasPriv("bob", TUNVEX_VPN_RDP, "192.0.2.70"));
  Revoke("alice", TUNVEX_VPN_SSL);
  EXPECT_FALSE(Utils::HasPriv("alice", TUNVEX_VPN_SSL, "192.0.2.7"));
  EXPECT_FAILS(Utils::HasPriv("alice", TUNVEX_VPN_S2S, ""), InternalErrorException,
               "Not supported app-priv type");
}

TEST(WebLogins, AreBoundToTheirAddressAndExpire) {
  WriteText("/usr/vosk/etc/private/session/current.users",
            vosk::Format("old 192.0.2.7 %ld bob\nnew 192.0.2.7 %ld Ann Lee\n", time(nullptr) - 901,
                         time(nullptr)));
  char user[32];
  for (const auto& [sid, ip] :
       {std::pair("old", "192.0.2.7"), {"new", "192.0.2.8"}, {"ne", "192.0.2.7"}, {"", ""}}) {
    EXPECT_LE(Utils::CheckLoginBySid(sid, ip, user, sizeof user), 0) << sid;
  }
  ASSERT_GT(Utils::CheckLoginBySid("new", "::ffff:192.0.2.7", user, sizeof user), 0);
  EXPECT_STREQ(user, "Ann Lee");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
