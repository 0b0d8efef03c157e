#include "support/device.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "support/sites.h"
#include "utils/log_db_helper.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(ConcurrentWriters, LoseNothing) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 40;
  constexpr int kSaves = 4;
  const auto section_of = [](int writer) { return "writer" + std::to_string(writer); };

  // All of them meet the account "alice" for the first time at once.
  ASSERT_TRUE(InProcesses(kWriters, [&](int writer) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = section_of(writer) + "." + std::to_string(round);
      CntDbHelper::UpdateCnt(AddConnection("alice", TUNVEX_VPN_PPTP, id));
      LogDbHelper::AddLog("bob", LogDbHelper::LEVEL_INFO, TUNVEX_VPN_PPTP, TUNVEX_MSG_MISC,
                          id.c_str());
      if (round % (kRounds / kSaves) != 0) continue;
      VPNConf section(section_of(writer).c_str());
      section.SetNumber("saves", round == 0 ? 1 : section.GetNumber("saves") + 1);
      section.Save();
    }
  }));

  const Lines all = {std::to_string(kWriters * kRounds)};
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT signature) FROM connectivity WHERE time_stop < 1e18"),
            all);
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT message) FROM user_log"), all);
  EXPECT_EQ(Query("SELECT name FROM account WHERE type = 0 ORDER BY name"),
            (Lines{"alice", "bob"}));
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(VPNConf(section_of(writer).c_str()).GetNumber("saves"), kSaves);
  }
}

TEST(ConcurrentWriters, KeepEachOthersSitesAndPools) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 2;
  ReplaceProgram(kIpsecScript);
  SetTrafficStatus("");
  ASSERT_TRUE(InProcesses(kWriters, [&](int writer) {
    for (int round = 0; round < kRounds; ++round) {
      AddSite();
      const std::string subnet = "10." + std::to_string(writer) + "." + std::to_string(round);
      Ippool().AddConfig(subnet, "subnet", subnet + ".0/24", false);
    }
  }));

  constexpr int kAdded = kWriters * kRounds;
  EXPECT_EQ(IPsecServer().sites.size(), kAdded);
  EXPECT_EQ(VPNConf("ipsec").GetText("used_id"),
            "0" + std::string(kAdded, '1') + std::string(24 - kAdded, '0'));
  EXPECT_EQ(ListPools().size(), Ippool::kDefaultPool + 1 + kAdded);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
