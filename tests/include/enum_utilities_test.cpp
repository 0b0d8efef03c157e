/*
 * Checks the translation between enum values and names in both directions, and what comes back for
 * a name or value that has no counterpart.
 */
#include "include/enum_utilities.h"

#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(EnumMap, TranslatesBothWays) {
  EXPECT_EQ(EnumMap<TUNVEX_VPN_TYPE>::ToValue("tunvex-rdp"), 8);
  EXPECT_EQ(EnumMap<TUNVEX_AUTHENTICATION_TYPE>::ToValue("whirlpool"), 26);
  EXPECT_EQ(EnumMap<TUNVEX_ENCRYPTION_TYPE>::ToName(TUNVEX_ENCRYPTION_TYPE{12}), "AES-256-CBC");
  EXPECT_EQ(EnumMap<TUNVEX_LOG_MSG>::ToName(TUNVEX_LOG_MSG{27}), "[Disabled > Enabled] ");
  EXPECT_EQ(EnumMap<TUNVEX_LOG_MSG>::ToName(TUNVEX_LOG_MSG{62}), "Misc message: %s");
}

TEST(EnumMap, MarksWhatItDoesNotKnow) {
  // Names are compared with their case, so the capitals alone make this one unknown.
  EXPECT_EQ(EnumMap<TUNVEX_VPN_TYPE>::ToValue("TUNVEX-RDP"), TUNVEX_VPN_UNKNOWN);
  EXPECT_EQ(EnumMap<TUNVEX_OBJECT_TYPE>::ToValue("range"), -1);
  EXPECT_EQ(EnumMap<TUNVEX_ADMIN_LOG_TYPE>::ToName(TUNVEX_ADMIN_LOG_TYPE{6}), "error");
  // A failed lookup is also logged, and the entry must carry the source file and line before the
  // message.
  ASSERT_TRUE(Logged("Failed to find key(TUNVEX-RDP)"));
  EXPECT_THAT(ReadText("/var/log/messages"),
              testing::ContainsRegex(": include/enum_utilities.cpp:[0-9]+ Failed to find key"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
