#include "vpn/vpnconf.h"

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

}  // namespace
}  // namespace VOSK::Tunvex::test
