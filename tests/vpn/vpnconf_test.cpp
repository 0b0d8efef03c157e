#include "vpn/vpnconf.h"

#include <stdexcept>
#include <thread>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "include/paths.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/locker.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(VPNConf, AddsMissingSectionsAndRewritesOnlyItsOwn) {
  WriteText(kSettingsFile, "[l2tp]\nenable=yes1\n[other]\nkept = as is\n");
  EXPECT_EQ(VPNConf("ipsec").GetText("enable"), "no");
  EXPECT_EQ(VPNConf("pptp").Get("enable"), nullptr);
  EXPECT_THROW(VPNConf("pptp").GetNumber("max_connections"), boost::bad_lexical_cast);
  VPNConf("l2tp").SetFlag("never_saved", true);

  VPNConf l2tp("l2tp");
  EXPECT_TRUE(l2tp.GetFlag("enable"));
  EXPECT_THROW(l2tp.SetText("ippool", "a\"\nenable=\"no"), InternalErrorException);
  l2tp.SetNumber("max_connections", -3);
  l2tp.Save();
  EXPECT_EQ(ReadText(kSettingsFile),
            "[l2tp]\nenable=\"yes1\"\nmax_connections=\"-3\"\n[other]\nkept = as is\n"
            "[ipsec]\nenable=\"no\"\nused_id=\"0000000000000000000000000\"\n[pptp]\n");
}

TEST(VPNConf, FailsWithoutItsLockOrItsFile) {
  const FakeClock clock;
  Locker holder(kSettingsLock);
  holder.ExLock();
  EXPECT_FAILS(VPNConf("l2tp").Save(), FileOperationException, "FileOperation error: flock");

  unlink(kSettingsFile);
  EXPECT_FAILS(VPNConf("l2tp"), TunvexException, "");
}

// Whether `work` can enter the settings lock; waits end at once.
bool Enters() {
  bool entered = false;
  try {
    VPNConf::HoldingLock([&] { entered = true; });
  } catch (const FileOperationException&) {
  }
  return entered;
}

// Only the thread and the process that took the lock go on without waiting for it: another thread,
// or a child made by fork() inside the hold, waits for the holder, and the child's copy of the
// lock frees nothing when it lets go.
TEST(VPNConf, TheLockIsReEnteredOnlyByTheThreadAndProcessThatTookIt) {
  const FakeClock clock;
  VPNConf::HoldingLock([] {
    EXPECT_TRUE(Enters());
    bool other_thread_entered = true;
    std::thread([&] { other_thread_entered = Enters(); }).join();
    EXPECT_FALSE(other_thread_entered);
    EXPECT_TRUE(InProcesses(1, [](int) {
      if (Enters()) throw std::runtime_error("the child entered its parent's hold");
    }));
  });

  Locker held(kSettingsLock);
  held.ExLock();
  EXPECT_TRUE(InProcesses(1, [&](int) { held.UnLock(); }));
  EXPECT_TRUE(InProcesses(1, [](int) {
    if (Enters()) throw std::runtime_error("a child's unlock freed its parent's lock");
  }));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
