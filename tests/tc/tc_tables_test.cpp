/*
 * Tests the two JSON tables in which traffic control keeps its classes by interface and its marks
 * by client. A TC object loads them when it is made and writes them back on saving, so the tests
 * change the files between objects or make a second object to see what survives. The rest covers
 * damaged tables, writes that fail, a missing maximum rate and the marker file that asks for a
 * rebuild when the marks run high.
 */
#include "include/paths.h"
#include "support/matchers.h"
#include "support/traffic_control.h"
#include "tc/tc.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;

constexpr char kRules[] = TUNVEX_ETC "/vosktc/tc.json";
constexpr char kMarks[] = TUNVEX_ETC "/vosktc/mark.json";

Json::Value Table(const char* path) { return ParseJson(ReadText(path)).value(); }

int NewMark(TC& tc) { return tc.GetNewUserMark("alice", "10.8.0.2", kOpenVpn, VPN_TRAN_UPLOAD); }

// A line an interface: its name, its kind and its marks.
Lines Outline() {
  // A tunnel with one client, for example, becomes "tun0 1 502 510": interface, kind, then the
  // marks in the order of the file.
  Lines lines;
  for (const Json::Value& entry : Table(kRules)) {
    lines.push_back(entry["interface"].asString() + " " + entry["tc_type"].asString());
    for (const Json::Value& rule : entry["rule"]) lines.back() += " " + rule["mark"].asString();
  }
  return lines;
}

TEST(TcTables, HoldTheDefaultsAndEachClientsMarks) {
  BootNetwork();
  AddPlainClients();
  Limit({TUNVEX_UG_USER, "alice"}, 250);
  TC tc;
  tc.AddUser("alice", "10.8.0.2", kOpenVpn, "tun0");
  int upload = 0;
  int download = 0;
  tc.GetUserMarkAndAddTCRule("bob", "sid[host]:22", "tunvex-rdp", upload, download);

  // The defaults end at 508. Alice gets 509 for upload and 510 for download, and 510 is missing
  // here because it stands at tun0 alone. Bob's session names no tunnel, so both of his marks, 511
  // and 512, are on all three interfaces.
  const std::string marks = " 503 501 502 504 505 506 508 509 511 512";
  EXPECT_THAT(Outline(),
              ElementsAre("eth0 2" + marks, "br0 2" + marks, "lo 1" + marks, "tun0 1 502 510"));
  // Entry 3 is tun0. Alice's limit of 250 is the maximum of her own class 510, under the parent
  // 502.
  EXPECT_EQ(
      WriteJson(Table(kRules)[3]["rule"]),
      R"([{"guaranteed":100,"ignore_guaranteed":true,"mark":502,"maximum":1250000,"parent":0,"priority":2},)"
      R"({"guaranteed":1,"ignore_guaranteed":true,"mark":510,"maximum":250,"parent":502,"priority":2}])");
  EXPECT_EQ(WriteJson(Table(kMarks)["user"]["508"]), R"({"uid":-8})");
  EXPECT_EQ(WriteJson(Table(kMarks)["user"]["510"]),
            R"({"ip":"10.8.0.2","parent_mark":502,"trans":1,"uid":1025})");

  tc.DelUser("alice", "10.8.0.2", kOpenVpn);
  // With its last client the entry of tun0 goes too.
  EXPECT_EQ(Outline().size(), 3U);
  AddConnection("bob", TUNVEX_VPN_RDP, "sid[host]:22");
  // A new object knows only what the files hold, so finding 511 and 512 shows that bob's marks
  // were saved. The next mark is 513: alice's freed 509 and 510 are not given out again.
  TC restarted;
  EXPECT_TRUE(restarted.GetOnlineUserMark("bob", "sid[host]:22", upload, download));
  EXPECT_EQ(std::pair(upload, download), std::pair(511, 512));
  EXPECT_EQ(NewMark(restarted), 513);
}

TEST(TcTables, BrokenOnesAreRegenerated) {
  // Besides wrong types there are tables that parse but cannot be right: a total of 2147483647,
  // after which an int has no next mark, and a total of 508 below the mark 509 in use.
  const std::pair<const char*, const char*> cases[] = {
      {kRules, ""},
      {kRules, "{}"},
      {kRules, R"([{"interface": 7, "maximum": 1, "rule": []}])"},
      {kRules, R"([{"interface": "lo", "maximum": 1, "rule": [3]}])"},
      {kMarks, "[]"},
      {kMarks, R"({"total": "x", "user": {}})"},
      {kMarks, R"({"total": 2147483647, "user": {}})"},
      {kMarks, R"({"total": 600, "user": {"abc": {"uid": 1}}})"},
      {kMarks, R"({"total": 600, "user": {"509": {"uid": 1025, "ip": 4}}})"},
      {kMarks,
       R"({"total": 508, "user": {"509": {"uid": 1, "ip": "a", "trans": 0, "parent_mark": 502}}})"},
  };
  TC().GenAllConfig();
  const std::string defaults = ReadText(kRules) + ReadText(kMarks);
  for (const auto& [path, content] : cases) {
    // Saves tables that differ from the defaults, then damages one of them. Both must be back at
    // the defaults, since the rules and the marks refer to each other.
    TC tc;
    NewMark(tc);
    tc.Save();
    WriteText(path, content);
    TC();
    EXPECT_EQ(ReadText(kRules) + ReadText(kMarks), defaults) << content;
  }
  EXPECT_TRUE(Logged("Some TC files were broken. Generate default config"));
}

TEST(TcTables, AFailedWriteKeepsTheGoodFiles) {
  TC tc;
  const std::string before = ReadText(kRules) + ReadText(kMarks);
  // The new mark is only in memory so far; the save that would write it meets the full disk.
  NewMark(tc);
  FillDisk(TUNVEX_ETC "/vosktc");
  EXPECT_FAILS(tc.Save(), FileOperationException, "");
  EXPECT_EQ(ReadText(kRules) + ReadText(kMarks), before);
}

TEST(TcTables, NameATemporaryFileThatCannotBeRemoved) {
  TC tc;
  // A directory in which files can be made but not removed or replaced.
  Shell("dir=" TUNVEX_ETC
        "/vosktc; disk=$(mktemp -d -p /run); mount -t tmpfs tmpfs \"$disk\"; "
        "cp -a \"$dir/.\" \"$disk\"; chattr +a \"$disk\"; mount --bind \"$disk\" \"$dir\"");
  EXPECT_FAILS(tc.Save(), InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to remove file [" TUNVEX_ETC "/vosktc/tc.json.tmp]"));
}

TEST(TcTables, NeedAMaximumRate) {
  for (const char* line :
       {"", "tc_qos_max_rate=0\n", "tc_qos_max_rate=-5\n", "tc_qos_max_rate=2147483648\n"}) {
    // The last value is one more than the largest int, so it is refused like a missing, zero or
    // negative rate.
    WriteText("/etc.defaults/voskinfo.conf", line);
    EXPECT_FAILS(TC(), InternalErrorException, "Failed to get key");
  }
  // The constructor failed before it wrote any table.
  EXPECT_FALSE(Exists(kRules));
}

// As after a boot, before the marker's directory is there: nobody else can make it, or anything in
// it, and root's own link is not followed.
TEST(TcTables, MarksAbove999AskForARebuildWhereNobodyElseCanStandInTheWay) {
  constexpr char kAsAlice[] = "setpriv --reuid=alice --regid=users --clear-groups ";
  TC tc;
  while (NewMark(tc) < 999) continue;
  // The mark 999 is still within bounds; the next one, 1000, makes the marker.
  EXPECT_FALSE(Exists(kTcRebuildMarker));
  EXPECT_FALSE(Succeeds(kAsAlice + std::string("mkdir -p ") + kTcRebuildMarker + "/x"));
  EXPECT_EQ(NewMark(tc), 1000);
  EXPECT_EQ(Shell(std::string("stat -c '%F %U' ") + kTcRebuildMarker + "; stat -c '%U %a' " +
                  kPrivateRunDirectory),
            "regular empty file root\nroot 700");
  EXPECT_FALSE(Succeeds(kAsAlice + std::string("touch ") + kTcRebuildMarker));

  unlink(kTcRebuildMarker);
  // The marker's path now leads to a file that does not exist. Asking for a mark must fail instead
  // of creating that file.
  Shell(std::string("ln -s /etc/planted ") + kTcRebuildMarker);
  EXPECT_FAILS(NewMark(tc), FileOperationException, "");
  EXPECT_FALSE(Exists("/etc/planted"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
