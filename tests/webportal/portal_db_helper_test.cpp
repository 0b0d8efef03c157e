/*
 * Checks how portals, the hosts they point to, the grants that open them, and users' favourites
 * and history are kept in the database. Publish() stores a portal and hands back its ids,
 * GrantOf() turns them into a grant, and the listings are reduced to short text lines that can be
 * compared whole. Permission checks work on user ids and take group membership from the account
 * files, so some tests extend those files first. Odd names and texts run through the tests to show
 * that values reach SQL as data.
 */
#include "webportal/portal_db_helper.h"

#include <sys/inotify.h>

#include <functional>
#include <set>

#include "include/paths.h"
#include "platform/base/unique_fd.h"
#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::MatchesRegex;
using testing::UnorderedElementsAre;

constexpr uint32_t kAlice = 1025;
constexpr uint32_t kBob = 1026;
// A group that both alice and bob belong to, but not the odd user.
constexpr uint32_t kStaff = 50;
// These two ids must match the lines that AddOddAccounts() writes.
constexpr uint32_t kOddUser = 2000;
constexpr uint32_t kOddGroup = 2001;
constexpr char kOddUserName[] = R"(DOM\o'Neil-Jörg)";
constexpr char kOddGroupName[] = R"(DOM\"équipe")";
// Holds both kinds of quotes, a backslash, non-ASCII letters and an SQL comment mark, any of which
// would spoil a statement put together without quoting.
constexpr char kOddText[] = R"(it's "a\b" 日本?'; --)";

// AddPortal() fills in the ids, so the returned object can be used for grants, edits and deletion.
// Publishing an entry that exists updates that portal and keeps its pi_id.
PortalInfo Publish(const std::string& entry, const std::string& target, bool display = true) {
  PortalInfo info = {.entry = entry, .name = kOddText, .target = target, .display = display};
  PortalDbHelper::AddPortal(info);
  return info;
}

UserPortal GrantOf(int type, uint32_t id, const PortalInfo& portal) {
  // No account is called "someone": the listings must show the name that belongs to the id, as in
  // "alice wiki".
  return {type, id, "someone", portal.pi_id};
}

Lines Hosts() { return Query("SELECT host, entry FROM portal_host ORDER BY host"); }

// "account entry", for each grant.
Lines Describe(const std::vector<Portal>& portals) {
  Lines lines;
  for (const Portal& p : portals) lines.push_back(p.user_portal.name + " " + p.portal_info.entry);
  return lines;
}

Lines AllGrants() {
  std::vector<Portal> portals;
  PortalDbHelper::ListDefaultPortals(portals);
  return Describe(portals);
}

// Unlike AllGrants(), this leaves out portals published with display off.
Lines ShownTo(const std::string& user) {
  std::vector<Portal> portals;
  PortalDbHelper::ListUserPortals(user, portals);
  return Describe(portals);
}

// How often `check` opens the database file.
int OpensOfTheDatabase(const std::function<bool()>& check) {
  // Non-blocking, so that read() fails once the events are used up and the loop below ends.
  const vosk::UniqueFd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // With the closes in between, no two events are alike, and none is merged with the one before.
  EXPECT_GE(inotify_add_watch(events.Get(), kDatabaseFile, IN_OPEN | IN_CLOSE), 0);
  check();
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t size; (size = read(events.Get(), buffer, sizeof buffer)) > 0;) {
    // A step of one bare header is enough, because events for a watched file, unlike those for a
    // directory, carry no name after it.
    for (ssize_t at = 0; at < size; at += sizeof(inotify_event)) {
      opens += (reinterpret_cast<const inotify_event*>(buffer + at)->mask & IN_OPEN) != 0;
    }
  }
  return opens;
}

void AddOddAccounts() {
  WriteText("/etc/passwd", ReadText("/etc/passwd") + kOddUserName + ":x:2000:100::/:/bin/false\n");
  // Bob joins the odd group as well, so a grant to it reaches two users, one of them with an
  // ordinary name.
  WriteText("/etc/group",
            ReadText("/etc/group") + kOddGroupName + ":x:2001:bob," + kOddUserName + "\n");
}

TEST(Portals, AreFoundAsTheyWereStored) {
  // The target is split at its first slash, so the port stays with the host.
  const std::string host = R"(o'host\ü:8080)";
  const std::string path = std::string("/") + kOddText;
  const PortalInfo added = Publish(kOddText, host + path);

  PortalInfo found;
  PortalDbHelper::GetPortal(kOddText, found);
  EXPECT_THAT(found, FieldsAre(added.pi_id, 0, kOddText, kOddText, host + path, false, false));
  EXPECT_EQ(PortalDbHelper::FindEntryBy(host + path), kOddText);
  // Taken as a plain value, this matches no target; pasted into the statement, it would match any.
  EXPECT_EQ(PortalDbHelper::FindEntryBy("' OR ''='"), "");
  // The same target under another entry is a duplicate, but a portal is not a duplicate of itself.
  EXPECT_TRUE(PortalDbHelper::CheckPortalInfoDuplicate("other", host, path));
  EXPECT_FALSE(PortalDbHelper::CheckPortalInfoDuplicate(kOddText, host, path));
  EXPECT_FAILS(PortalDbHelper::GetPortal("other", found), DBException, "No such portal");
}

TEST(Portals, LendTheirEntryToTheHostWhoseRootTheyPublish) {
  const PortalInfo page = Publish("page", "wiki/page");
  // A page below the root leaves the host with a random entry of eight characters; the portal for
  // "wiki/" then replaces it with its own.
  EXPECT_THAT(Hosts(), ElementsAre(MatchesRegex("wiki\\|[0-9a-z]{8}")));
  const PortalInfo root = Publish("root", "wiki/");
  EXPECT_THAT(Hosts(), ElementsAre("wiki|root"));

  EXPECT_EQ(Publish("page", "elsewhere/").pi_id, page.pi_id);
  // Page now publishes the root too, but the host keeps the entry it already has from the other
  // portal. The row for "elsewhere" goes with its last portal.
  EXPECT_EQ(Publish("page", "wiki/").ph_id, page.ph_id);
  EXPECT_THAT(Hosts(), ElementsAre("wiki|root"));

  PortalDbHelper::DelPortal(root.pi_id, root.ph_id);
  // Deleting the portal that lent its entry gives the host a random one again, even though page
  // points to the root as well. The host's row lasts until no portal uses it.
  EXPECT_THAT(Hosts(), ElementsAre(MatchesRegex("wiki\\|[0-9a-z]{8}")));
  PortalDbHelper::DelPortal(page.pi_id, page.ph_id);
  EXPECT_THAT(Hosts(), ElementsAre());
}

TEST(Portals, SurviveAFailedEditWithTheirGrants) {
  Publish("taken", "other/");
  const PortalInfo portal = Publish("wiki", "wiki/");
  PortalDbHelper::AddUserPortals({GrantOf(TUNVEX_UG_USER, kAlice, portal)});
  // Changes one field of a copy, so each failing edit starts from the portal as it was published.
  const auto edit = [&](std::string PortalInfo::*field, const std::string& value) {
    PortalInfo edited = portal;
    edited.*field = value;
    PortalDbHelper::SetPortal(edited);
    return edited;
  };

  EXPECT_FAILS(edit(&PortalInfo::name, ""), InternalErrorException, "Portal info is not valid");
  EXPECT_THROW(edit(&PortalInfo::target, "no-slash"), std::out_of_range);
  EXPECT_FAILS(edit(&PortalInfo::entry, "taken"), DBException, "Failed to set portal info");
  // A name of 4000 characters does not fit into the composed statement.
  EXPECT_FAILS(edit(&PortalInfo::name, std::string(4000, 'x')), InternalErrorException,
               "Failed to compose a SQL command");
  EXPECT_THAT(AllGrants(), ElementsAre("alice wiki"));
  EXPECT_THAT(Hosts(), ElementsAre("other|taken", "wiki|wiki"));

  // The newest portal's id is the one that a database would hand out again.
  EXPECT_GT(edit(&PortalInfo::entry, "docs").pi_id, portal.pi_id);
  EXPECT_THAT(Hosts(), ElementsAre("other|taken", "wiki|docs"));
  // A new entry makes a new portal with a new id, and alice's grant for the old one does not carry
  // over.
  EXPECT_FALSE(PortalDbHelper::CheckUserInDefaultPt(kAlice));
}

TEST(Portals, StayDeletedWhenAnOlderEditComesLater) {
  Publish("kept", "wiki/");
  PortalInfo listed = Publish("page", "wiki/page");
  PortalDbHelper::DelPortal(listed.pi_id, listed.ph_id);
  // Taken after the deletion, so that a host row left by either failed edit would show up as a
  // difference.
  const Lines hosts = Hosts();

  listed.name = "renamed";
  EXPECT_FAILS(PortalDbHelper::SetPortal(listed), DBException, "No such portal");
  // Changing the entry takes the other path through SetPortal(), which makes a new portal, and
  // must not bring the deleted one back.
  listed.entry = "moved", listed.target = "elsewhere/";
  EXPECT_FAILS(PortalDbHelper::SetPortal(listed), DBException, "No such portal");
  EXPECT_EQ(Query("SELECT entry FROM portal_info"), Lines{"kept"});
  EXPECT_EQ(Hosts(), hosts);
}

TEST(Portals, GetRandomNamesThatDoNotRepeat) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(PortalDbHelper::GenRandomPortalName());
  EXPECT_EQ(names.size(), 200);
}

TEST(PortalPermissions, GoByUserAndByGroup) {
  AddOddAccounts();
  const PortalInfo odd = Publish(kOddText, "odd/");
  const PortalInfo team = Publish("team", "team/");
  const PortalInfo hidden = Publish("hidden", "hidden/", false);
  // None of these accounts is known to the database yet.
  PortalDbHelper::AddUserPortals({GrantOf(TUNVEX_UG_USER, kOddUser, odd),
                                  GrantOf(TUNVEX_UG_GROUP, kOddGroup, team),
                                  GrantOf(TUNVEX_UG_GROUP, kStaff, hidden)});

  // The odd user is in the odd group only, alice in staff only and bob in both. A portal with
  // display off can still be opened by those who were granted it; it is just not listed.
  const std::tuple<uint32_t, const char*, bool> cases[] = {
      {kOddUser, kOddText, true}, {kOddUser, "team", true}, {kOddUser, "hidden", false},
      {kBob, kOddText, false},    {kBob, "team", true},     {kBob, "hidden", true},
      {kAlice, "team", false},    {kAlice, "hidden", true}, {kAlice, "' OR ''='", false},
  };
  for (const auto& [uid, entry, allowed] : cases) {
    EXPECT_EQ(PortalDbHelper::CheckUserInDefaultPt(uid, entry), allowed) << uid << " " << entry;
  }
  const std::string own = std::string(kOddUserName) + " " + kOddText;
  const std::string shared = std::string(kOddGroupName) + " team";
  EXPECT_THAT(ShownTo(kOddUserName), UnorderedElementsAre(own, shared));
  EXPECT_THAT(ShownTo("alice"), ElementsAre());
  EXPECT_THAT(AllGrants(), UnorderedElementsAre(own, shared, "staff hidden"));

  // Without an entry, the question is whether the user has any grant at all. Alice's only one came
  // through staff, so removing that changes the answer.
  EXPECT_TRUE(PortalDbHelper::CheckUserInDefaultPt(kAlice));
  PortalDbHelper::DelUserPortals({GrantOf(TUNVEX_UG_GROUP, kStaff, hidden)});
  EXPECT_FALSE(PortalDbHelper::CheckUserInDefaultPt(kAlice));
}

TEST(PortalPermissions, GoByTheDefaultList) {
  AddOddAccounts();
  const auto allowed = [] {
    return std::tuple(PortalDbHelper::CheckUserDefaultPer(kAlice),
                      PortalDbHelper::CheckUserDefaultPer(kBob),
                      PortalDbHelper::CheckUserDefaultPer(kOddUser));
  };
  PortalDbHelper::AddDefaultPtPermission({});
  EXPECT_THAT(allowed(), FieldsAre(false, false, false));
  PortalDbHelper::AddDefaultPtPermission({{TUNVEX_UG_USER, kOddUser}});
  EXPECT_THAT(allowed(), FieldsAre(false, false, true));
  // The user is given a second time, yet the list below holds him once. Bob comes in through the
  // group.
  PortalDbHelper::AddDefaultPtPermission(
      {{TUNVEX_UG_USER, kOddUser}, {TUNVEX_UG_GROUP, kOddGroup}});
  EXPECT_THAT(allowed(), FieldsAre(false, true, true));

  std::vector<CustomizeTarget> list;
  PortalDbHelper::ListDefaultPtPermission(list);
  EXPECT_THAT(list, UnorderedElementsAre(FieldsAre(TUNVEX_UG_USER, kOddUser),
                                         FieldsAre(TUNVEX_UG_GROUP, kOddGroup)));
  PortalDbHelper::ClearDefaultPtPermission();
  EXPECT_THAT(allowed(), FieldsAre(false, false, false));
}

TEST(PortalPermissions, ReachEveryoneThroughAGrantToAll) {
  const PortalInfo shared = Publish("shared", "shared/");
  const PortalInfo hidden = Publish("hidden", "hidden/", false);
  // The id 0 stands for no account here; such a grant is listed under the name "all".
  PortalDbHelper::AddUserPortals(
      {GrantOf(TUNVEX_UG_ALL, 0, shared), GrantOf(TUNVEX_UG_ALL, 0, hidden)});
  PortalDbHelper::AddDefaultPtPermission({{TUNVEX_UG_ALL, 0}});

  EXPECT_THAT(AllGrants(), UnorderedElementsAre("all shared", "all hidden"));
  for (const auto& [uid, user] : {std::pair(kAlice, "alice"), std::pair(kBob, "bob")}) {
    EXPECT_THAT(ShownTo(user), ElementsAre("all shared")) << user;
    EXPECT_TRUE(PortalDbHelper::CheckUserDefaultPer(uid)) << user;
    EXPECT_TRUE(PortalDbHelper::CheckUserInDefaultPt(uid)) << user;
    EXPECT_TRUE(PortalDbHelper::CheckUserInDefaultPt(uid, "shared")) << user;
    EXPECT_TRUE(PortalDbHelper::CheckUserInDefaultPt(uid, "hidden")) << user;
    EXPECT_FALSE(PortalDbHelper::CheckUserInDefaultPt(uid, "other")) << user;
  }

  PortalDbHelper::DelUserPortals({GrantOf(TUNVEX_UG_ALL, 0, shared)});
  PortalDbHelper::ClearDefaultPtPermission();
  EXPECT_THAT(ShownTo("alice"), ElementsAre());
  EXPECT_FALSE(PortalDbHelper::CheckUserDefaultPer(kAlice));
  EXPECT_FALSE(PortalDbHelper::CheckUserInDefaultPt(kAlice, "shared"));
}

TEST(PortalPermissions, CoverAUserInThousandsOfGroups) {
  // The ids run from 10000 to 12199. Granting to the first and the last group reveals a membership
  // list that is cut short at either end.
  constexpr uint32_t kFirst = 10000, kGroups = 2200;
  std::string groups = ReadText("/etc/group");
  for (uint32_t gid = kFirst; gid < kFirst + kGroups; ++gid) {
    groups += "g" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":bob\n";
  }
  WriteText("/etc/group", groups);
  const PortalInfo first = Publish("first", "first/");
  const PortalInfo last = Publish("last", "last/");
  PortalDbHelper::AddUserPortals({GrantOf(TUNVEX_UG_GROUP, kFirst, first),
                                  GrantOf(TUNVEX_UG_GROUP, kFirst + kGroups - 1, last)});
  PortalDbHelper::AddDefaultPtPermission({{TUNVEX_UG_GROUP, kFirst + kGroups - 1}});

  EXPECT_THAT(ShownTo("bob"), UnorderedElementsAre("g10000 first", "g12199 last"));
  const std::function<bool()> checks[] = {
      [] { return PortalDbHelper::CheckUserInDefaultPt(kBob, "last"); },
      [] { return PortalDbHelper::CheckUserInDefaultPt(kBob); },
      [] { return PortalDbHelper::CheckUserDefaultPer(kBob); },
  };
  for (const auto& check : checks) {
    EXPECT_TRUE(check());
    // The count must not grow with the number of groups: asking the database separately for each
    // would open it thousands of times.
    EXPECT_EQ(OpensOfTheDatabase(check), 1);
  }
  EXPECT_FALSE(PortalDbHelper::CheckUserInDefaultPt(kAlice, "last"));
}

TEST(PortalPermissions, ReportAGrantThatFailsAndKeepTheOthers) {
  const PortalInfo wiki = Publish("wiki", "wiki/");
  const UserPortal alice = GrantOf(TUNVEX_UG_USER, kAlice, wiki);
  const UserPortal bob = GrantOf(TUNVEX_UG_USER, kBob, wiki);

  // No account has the id 4242. That fails the whole call, so alice's valid grant before it is not
  // stored either.
  EXPECT_FAILS(PortalDbHelper::AddUserPortals({alice, GrantOf(TUNVEX_UG_USER, 4242, wiki)}),
               TunvexException, "");
  EXPECT_THAT(AllGrants(), ElementsAre());
  // The grant of type 3 raises no error and does not appear in the list, and alice's repeated
  // grant is stored once.
  PortalDbHelper::AddUserPortals({GrantOf(3, kBob, wiki), alice, alice});
  // Portal 99 does not exist. Unlike an unknown account, this fails just the one grant: bob's,
  // which follows it, is stored before the error is thrown.
  EXPECT_FAILS(PortalDbHelper::AddUserPortals({GrantOf(TUNVEX_UG_USER, kBob, {.pi_id = 99}), bob}),
               DBException, "Failed to add user portal");
  EXPECT_THAT(AllGrants(), UnorderedElementsAre("alice wiki", "bob wiki"));

  // The trigger refuses to delete alice's grants. Hers comes first in the call, so bob's being
  // gone shows that the deletion went on past the failure.
  Query(
      "CREATE TRIGGER keep BEFORE DELETE ON user_portals "
      "WHEN old.aid = (SELECT aid FROM account WHERE name = 'alice') "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FAILS(PortalDbHelper::DelUserPortals({alice, bob}), DBException,
               "Failed to del user portal");
  EXPECT_THAT(AllGrants(), ElementsAre("alice wiki"));
}

TEST(PortalUsers, KeepTheirOwnFavourites) {
  const auto favourites = [](const char* user) {
    std::vector<UserFavorite> list;
    PortalDbHelper::ListUserFavorite(user, list);
    return list;
  };
  PortalDbHelper::AddUserFavorite("alice", {.target = kOddText, .name = "first"});
  PortalDbHelper::AddUserFavorite("bob", {.target = kOddText, .name = "his"});
  // The same target again replaces the name of alice's favourite instead of adding a second one,
  // and bob's entry for that target is untouched.
  PortalDbHelper::AddUserFavorite("alice", {.target = kOddText, .name = kOddText});
  EXPECT_FAILS(PortalDbHelper::AddUserFavorite("alice", {.target = "nameless"}),
               InternalErrorException, "user favorite is not valid");
  EXPECT_THAT(favourites("alice"), ElementsAre(FieldsAre(kAlice, kOddText, kOddText)));

  PortalDbHelper::DelUserFavorite("alice", kOddText);
  EXPECT_THAT(favourites("alice"), ElementsAre());
  EXPECT_THAT(favourites("bob"), ElementsAre(FieldsAre(kBob, kOddText, "his")));
}

TEST(PortalUsers, SeeTheirOwnHistoryNewestFirst) {
  const auto history = [](const char* user) {
    std::vector<UserHistory> list;
    PortalDbHelper::ListUserHistory(user, list);
    Lines titles;
    for (const UserHistory& visit : list) titles.push_back(visit.web_title);
    return titles;
  };
  // These two listings must come first and in this order: the rows inserted below rely on alice
  // having aid 2 and bob aid 3.
  EXPECT_THAT(history("alice"), ElementsAre());
  EXPECT_THAT(history("bob"), ElementsAre());
  // The times 9 and 10 tell a numeric order from a textual one, which would put 9 before 10 when
  // sorting newest first.
  Query(
      "INSERT INTO user_history VALUES (2, 'it''s', 't', 'old', '', 9), "
      "(2, 'wiki', 't', 'new', '', 10), (3, 'it''s', 't', 'his', '', 11)");
  EXPECT_THAT(history("alice"), ElementsAre("new", "old"));

  PortalDbHelper::DelUserHistory("alice", "it's");
  EXPECT_THAT(history("alice"), ElementsAre("new"));
  // Bob visited "it's" too, and his row survives the deletion of alice's.
  EXPECT_THAT(history("bob"), ElementsAre("his"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
