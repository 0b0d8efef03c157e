#include "remotedesktop/remotedesktop_db_helper.h"

#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex {
namespace {

using Connection = RemoteDesktopDbHelper::Connection;

void AddSession(const char* user, const char* signature, int start,
                const char* service = "tunvex-rdp") {
  CntDbHelper::AddCnt({.username = user,
                       .protocol = service,
                       .signature = signature,
                       .ip_from = "192.0.2.7",
                       .time_start = start});
}

TEST(RemoteDesktopDbHelper, ListsEachTargetOfTheUserWithItsNewestSession) {
  AddSession("alice", "a[desk]:3389", 100);
  AddSession("alice", "b[desk]:3389", 300);
  AddSession("alice", "b[desk]:3389", 150);
  AddSession("alice", "c[desk]:3389", 200);
  AddSession("alice", "c[desk]:5900", 50);
  AddSession("alice", "d[fe80::1]:22", 60);
  AddSession("alice", "e[odd]:1]:22", 70);
  AddSession("alice", "no target", 80);
  AddSession("alice", "a[desk]:3389", 900, "web-portal");
  AddSession("bob", "f[desk]:3389", 900);

  std::vector<Connection> recent = {{"stale", 1, 1}};
  RemoteDesktopDbHelper::ListRecentConnection("alice", recent);
  const std::vector<Connection> expected = {{"desk", 3389, 300},
                                            {"desk", 5900, 50},
                                            {"fe80::1", 22, 60},
                                            {"odd]:1", 22, 70},
                                            {"", 0, 80}};
  EXPECT_EQ(recent, expected);

  RemoteDesktopDbHelper::ListRecentConnection("x' OR '1'='1", recent);
  EXPECT_THAT(recent, testing::IsEmpty());
}

}  // namespace
}  // namespace VOSK::Tunvex
