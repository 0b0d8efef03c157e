/*
 * Several processes write to the same database, settings, sites and pools at once, and the parent
 * then checks that nothing any of them wrote was lost or overwritten. Each writer derives its
 * names and values from its own number, so the expected end state can be worked out without
 * knowing how the writers interleaved. Ids do depend on that order, so the checks go by name and
 * hold ids only to the rules they must follow.
 */
#include "platform/base/text.h"
#include "support/device.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "support/sites.h"
#include "utils/json.h"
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
      // With 40 rounds and 4 saves, only rounds 0, 10, 20 and 30 get past this line. kRounds has
      // to stay a multiple of kSaves, or the final count would exceed kSaves.
      if (round % (kRounds / kSaves) != 0) continue;
      VPNConf section(section_of(writer).c_str());
      // The first save starts the count at 1. Each later one adds to what it reads back, so a save
      // undone by another writer leaves the count short at the end.
      section.SetNumber("saves", round == 0 ? 1 : section.GetNumber("saves") + 1);
      section.Save();
    }
  }));

  const Lines all = {std::to_string(kWriters * kRounds)};
  // Open connections have a time_stop above 1e18, so this counts only those that UpdateCnt closed:
  // 6 * 40 = 240.
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT signature) FROM connectivity WHERE time_stop < 1e18"),
            all);
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT message) FROM user_log"), all);
  // If two writers had both created "alice", her name would appear twice here.
  EXPECT_EQ(Query("SELECT name FROM account WHERE type = 0 ORDER BY name"),
            (Lines{"alice", "bob"}));
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(VPNConf(section_of(writer).c_str()).GetNumber("saves"), kSaves);
  }
}

// Each writer adds three sites and three pools of its own, edits the first of each and deletes the
// second. All that the others did must stand, as each of them left it.
TEST(ConcurrentWriters, KeepEachOthersSitesAndPools) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 3;
  ReplaceProgram(kIpsecScript);
  SetTrafficStatus("");
  const auto name = [](int writer, int round) {
    return "w" + std::to_string(writer) + "r" + std::to_string(round);
  };
  const auto subnet = [](int writer, int round, bool edited) {
    return vosk::Format("10.%d.%d.0/24", edited ? 100 + writer : writer, round);
  };
  const auto site_of = [&](int writer, int round, bool edited) {
    IPsecSite site = SampleSite();
    site.name = name(writer, round);
    site.remote_lan = {subnet(writer, round, edited)};
    site.enable = !edited;
    return site;
  };
  ASSERT_TRUE(InProcesses(kWriters, [&](int writer) {
    std::vector<int> sites;
    std::vector<std::string> pools;
    for (int round = 0; round < kRounds; ++round) {
      IPsecSite site = site_of(writer, round, false);
      IPsecServer().AddTunnel(site);
      sites.push_back(site.site_id);
      pools.push_back(std::to_string(
          Ippool().AddConfig(name(writer, round), "subnet", subnet(writer, round, false), false)));
    }
    IPsecSite edited = site_of(writer, 0, true);
    // An id already in use makes AddTunnel change that site instead of adding one.
    edited.site_id = sites[0];
    IPsecServer().AddTunnel(edited);
    Ippool().SetConfig(pools[0], name(writer, 0), "subnet", subnet(writer, 0, true), false, true);
    IPsecServer().DelTunnel(sites[1]);
    Ippool().RemoveConfig(pools[1]);
  }));

  // A site or pool by its name, with what its id decides left out.
  const auto site_form = [](IPsecSite site) {
    site.site_id = 0;
    Json::Value form;
    IPsecServer::ConvertIPsecSiteToJson(form, site);
    form.removeMember("psk");
    return WriteJson(form) + site.psk;
  };
  std::map<std::string, std::string> sites, pools;
  std::map<std::string, std::string> expected_sites, expected_pools;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Round 1 was deleted, so it must not turn up: two of three remain per writer, eight in all.
    for (const auto& [round, edited] : {std::pair(0, true), std::pair(2, false)}) {
      expected_sites[name(writer, round)] = site_form(site_of(writer, round, edited));
      expected_pools[name(writer, round)] = "subnet " + subnet(writer, round, edited);
    }
  }
  const IPsecServer stored;
  // One character per site id, '1' where the id is taken. The ids of deleted sites must read '0'
  // again unless another site took them, and at() throws on an id above 24.
  std::string used_id(25, '0');
  for (const auto& [id, site] : stored.sites) {
    sites[site.name] = site_form(site);
    used_id.at(id) = '1';
  }
  for (const Json::Value& pool : ListPools()) {
    const int id = std::stoi(pool["id"].asString());
    if (id <= Ippool::kDefaultPool) continue;
    EXPECT_EQ(pool["interface_id"], Ippool::BridgeOf(id));
    pools[pool["name"].asString()] = pool["type"].asString() + " " + pool["details"].asString();
  }
  EXPECT_EQ(sites, expected_sites);
  EXPECT_EQ(VPNConf("ipsec").GetText("used_id"), used_id);
  EXPECT_EQ(pools, expected_pools);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
