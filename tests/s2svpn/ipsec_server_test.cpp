/*
 * Checks how IPsecServer keeps the site list, the tunnel and secrets files of each site and the
 * daemon in step. A change goes from an IPsecSite through validation into sites.conf, the used_id
 * text of the ipsec section and the per-site files, and then to the script, whose calls a recorder
 * keeps. Each IPsecServer loads the list when it is built, so several objects can hold different
 * views of the same files; many tests build a new one to see what is really stored. The recurring
 * rule is that a refused or failed change leaves files and daemon as they were.
 */
#include "s2svpn/ipsec_server.h"

#include "s2svpn/ipsec_names.h"
#include "support/matchers.h"
#include "support/sites.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::Not;
using Change = std::function<void(IPsecSite&)>;

// With a recorder in place of the script.
class Sites : public testing::Test {
 protected:
  // Building an IPsecServer reads the daemon's traffic status and throws if it cannot, so even
  // tests that ignore traffic need an empty one.
  Sites() {
    ReplaceProgram(kIpsecScript);
    SetTrafficStatus("");
  }

  // The calls of the script since the last look.
  Lines NewCalls() {
    // The recorder's list only grows here, so the earlier count marks where the new calls begin:
    // with 1 seen and 3 recorded, the last 2 are returned. Calling this and ignoring the result
    // discards what the preparation caused.
    const Lines calls = CallsOf(kIpsecScript);
    return {calls.begin() + static_cast<long>(std::exchange(seen_, calls.size())), calls.end()};
  }

  // Hashes with file names, so that a changed, added or removed file alters the text.
  static std::string AllFiles() { return Shell("cd " TUNVEX_ETC " && sha1sum s2s/* *.conf"); }

  // Id 0 asks for the lowest free id, an id in use edits that site, and a free one is taken as
  // given.
  static Change Switched(int id, bool enable) {
    return [=](IPsecSite& site) { site.site_id = id, site.enable = enable; };
  }

 private:
  size_t seen_ = 0;
};

// Options left out here keep the values of the sample site, such as AES256 as the single phase 2
// encryption.
void UseEveryOption(IPsecSite& site) {
  site.local_public_ip = "here.example", site.local_id_type = "fqdn";
  site.local_lan.emplace_back("192.168.2.0/24");
  site.ike_version = 1, site.mode = 0, site.phase2_dh_group = 3;
  site.phase1_encryption = {"AES256", "AES128"};
  site.phase1_authentication = site.phase2_authentication = {"SHA-256", "SHA1"};
  site.dpd_enable = site.dnssec = site.enable_pfs = site.listen_auto_intf = true;
  site.dpd_interval = 30, site.dpd_timeout = 120;
}

TEST_F(Sites, AreWrittenOutForTheDaemon) {
  AddSite(UseEveryOption);
  // Proposals pair each encryption with each authentication in the given order: 2 x 2 for phase 1,
  // with the group once at the end, and 1 x 2 for phase 2, with the group after each pair. The
  // stored phase 2 group 3 is written as dh21. A name of type fqdn gets an @ in leftid, but none
  // in rightnexthop.
  EXPECT_EQ(ReadText(TunnelFileOf(1)), R"(conn tunnel1
    type=tunnel
    authby=secret
    auto=start
    left=192.0.2.2
    leftsubnets={192.168.1.0/24,192.168.2.0/24}
    leftid=@here.example
    leftnexthop=192.0.2.1
    right=192.0.2.1
    rightid=192.0.2.1
    rightsubnets=10.1.0.0/24
    rightnexthop=here.example
    ikev2=never
    ike=aes256-sha256,aes256-sha1,aes128-sha256,aes128-sha1;modp2048
    ikelifetime=28800
    phase2alg=aes256-sha256;dh21,aes256-sha1;dh21
    salifetime=3600
    pfs=yes
    dnssec=yes
    encapsulation=auto
    aggrmode=yes
    dpdaction=restart
    dpddelay=30
    dpdtimeout=120
)");
  // The ids must read exactly as leftid and rightid do, since the daemon finds the key by them.
  EXPECT_EQ(ReadText(SecretsFileOf(1)),
            "@here.example 192.0.2.1: PSK \"" + SampleSite().psk + "\"\n");
  // The key stands here in the clear, so nobody but the owner may read the file.
  EXPECT_EQ(ModeOf(SecretsFileOf(1)), 0600);

  // Going back to the sample's options must also remove the aggrmode and dpd lines, so the file is
  // written anew and not patched.
  AddSite(Switched(1, true));
  EXPECT_THAT(ReadText(TunnelFileOf(1)), testing::EndsWith("dnssec=no\n    encapsulation=auto\n"));
}

TEST_F(Sites, AreStoredWithoutTheirKeyInTheClearAndLoadAgain) {
  AddSite([](IPsecSite& site) { UseEveryOption(site), site.site_id = 7; });
  EXPECT_THAT(ReadText(kSitesFile), Not(HasSubstr("long key")));
  // The position in the text is the id: the 1 stands at index 7. Index 0 belongs to no site.
  EXPECT_EQ(VPNConf("ipsec").GetText("used_id"), "0000000100000000000000000");

  IPsecServer server;
  EXPECT_EQ(server.sites.at(7).psk, SampleSite().psk);
  // Saving what was just loaded makes the comparison below cover reading as well as writing.
  server.SaveConfig();
  Json::Value stored = ParseJson(ReadText(kSitesFile)).value();
  stored[0].removeMember("psk");
  EXPECT_EQ(stored, ParseJson(R"([{
    "site_id": "7", "name": "Branch office", "enable": true, "auto_mode": "start",
    "local_gw": "192.0.2.2", "local_intf": "eth0", "listen_auto_intf": true,
    "local_public_ip": "here.example", "local_id_type": "fqdn",
    "local_lan": ["192.168.1.0/24", "192.168.2.0/24"],
    "remote_gw": "192.0.2.1", "remote_public_ip": "192.0.2.1", "remote_id_type": "",
    "remote_lan": ["10.1.0.0/24"],
    "dnssec": true, "dpd_enable": true, "dpd_interval": 30, "dpd_timeout": 120,
    "phase1_setting": {"ike_version": 1, "mode": 0, "dh_group": 14, "key_lifetime": 28800,
                       "encryption": ["AES256", "AES128"], "authentication": ["SHA-256", "SHA1"]},
    "phase2_setting": {"dh_group": 3, "key_lifetime": 3600, "enable_pfs": true,
                       "encryption": ["AES256"], "authentication": ["SHA-256", "SHA1"]},
    "advanced_setting": {"nat_traversal": "auto"}}])"));
}

TEST_F(Sites, LoadFromASparseFileButNotFromAWrongOne) {
  WriteText(kSitesFile, R"([{"site_id": "7", "name": "first"}])");
  EXPECT_EQ(IPsecServer().GetNameBySiteId(7), "first");
  // An unknown id gives a placeholder name, not an exception.
  EXPECT_EQ(IPsecServer().GetNameBySiteId(5), "Unknown");
  EXPECT_EQ(IPsecServer().sites.at(7).nat_traversal, "auto");

  // A key that does not decrypt fails only what needs it, and is stored back as it was.
  WriteText(kSitesFile, R"([{"site_id": "7", "psk": "not ours"}])");
  IPsecServer server;
  EXPECT_TRUE(Logged("Failed to decrypt pre-shared key of site [7]"));
  // The site itself stays loaded; the failure comes when its secrets file has to be generated.
  EXPECT_FAILS(server.GenPSK(7), InternalErrorException, "");
  EXPECT_TRUE(Logged("The pre-shared key of site [7] cannot be read"));
  server.sites.at(7).name = "renamed";
  server.SaveConfig();
  const Json::Value stored = ParseJson(ReadText(kSitesFile)).value()[0];
  EXPECT_EQ(stored["name"], "renamed");
  // Keeping the stored text means that an unrelated edit does not destroy a key that could not be
  // decrypted.
  EXPECT_EQ(stored["psk"], "not ours");
}

TEST_F(Sites, InADamagedFileAreNeverSavedOver) {
  AddSite();
  const std::string sound = ReadText(kSitesFile);
  const Json::Value stored = ParseJson(sound).value()[0];
  std::vector<Json::Value> wrong_sites;
  // Each pair spoils one member of an otherwise sound site, so nothing else can explain the
  // refusal. The first is wrong by type alone: ids are stored as text, and this one is a number.
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, const char*>>{{"site_id", "1"},
                                                        {"site_id", R"("0")"},
                                                        {"site_id", R"("25")"},
                                                        {"site_id", R"("100000")"},
                                                        {"site_id", R"("-1")"},
                                                        {"site_id", R"("seven")"},
                                                        {"enable", R"("yes")"},
                                                        {"dpd_interval", R"("30")"},
                                                        {"local_gw", "[]"},
                                                        {"local_lan", R"("10.0.0.0/8")"},
                                                        {"remote_lan", "[5]"},
                                                        {"phase1_setting", "[]"},
                                                        {"advanced_setting", R"("auto")"}}) {
    Json::Value& site = wrong_sites.emplace_back(stored);
    site[key] = ParseJson(value).value();
  }
  wrong_sites.push_back(Json::arrayValue);
  // Each twin is valid by itself, so the duplicate id can be noticed only when the list is loaded.
  // That is why they are not among wrong_sites.
  Json::Value twins = Json::arrayValue;
  twins.append(stored), twins.append(stored);
  Lines damaged = {sound.substr(0, 200), R"({"1": {}})", WriteJson(twins)};
  for (const Json::Value& site : wrong_sites) {
    EXPECT_FAILS(IPsecSite::FromJson(site), InternalErrorException, "");
    Json::Value list = Json::arrayValue;
    list.append(site);
    damaged.push_back(WriteJson(list));
  }

  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    WriteText(kSitesFile, sound);
    // Holds a sound list while the file beneath it is damaged. Its save is refused too, since the
    // file is looked at again before it is replaced.
    IPsecServer loaded_before;
    WriteText(kSitesFile, text);
    const std::string files = AllFiles();
    NewCalls();

    // Loading does not throw but yields no sites. Were that taken for an empty list, the next save
    // would wipe the file.
    EXPECT_TRUE(IPsecServer().sites.empty());
    EXPECT_FAILS(AddSite(Switched(1, false)), InternalErrorException, "SaveConfig fail");
    EXPECT_FAILS(AddSite(), InternalErrorException, "SaveConfig fail");
    EXPECT_FAILS(IPsecServer().DelTunnel(1), InternalErrorException, "SaveConfig fail");
    EXPECT_FAILS(IPsecServer().UpdateSiteLocalGW(), InternalErrorException, "SaveConfig fail");
    EXPECT_FAILS(IPsecServer().MoveLocalGW("eth0", "192.0.2.9"), InternalErrorException,
                 "SaveConfig fail");
    EXPECT_FAILS(loaded_before.SaveConfig(), InternalErrorException, "SaveConfig fail");
    // A re-add reports failure by its result, not by an exception, although this object still
    // knows site 1.
    EXPECT_FALSE(loaded_before.ReAddTunnel(1));
    EXPECT_EQ(AllFiles(), files);
    EXPECT_THAT(NewCalls(), ElementsAre());
  }

  // A missing file, unlike a damaged one, counts as an empty list, so the first site can be added.
  unlink(kSitesFile);
  EXPECT_NO_THROW(AddSite());
  for (const int id : {0, 24, 25, 100000, -1}) EXPECT_FALSE(IPsecServer().ReAddTunnel(id)) << id;
}

TEST_F(Sites, ThatCannotBeWrittenChangeNothing) {
  // The line break would turn the rest of the value into a setting of its own in the tunnel file.
  const std::string attack = "x\n    leftupdown=/tmp/evil";
  // A double quote would end the quoted key in the secrets file early, and a blank would add
  // another id before it. The ids lie outside 1 to 23.
  std::vector<Change> cases = {
      [](IPsecSite& s) { s.psk = "quo\"te"; },
      [](IPsecSite& s) { s.psk = std::string(2000, 'x'); },
      [](IPsecSite& s) { s.remote_public_ip = "192.0.2.1 %any"; },
      [](IPsecSite& s) { s.site_id = 24; },
      [](IPsecSite& s) { s.site_id = 100000; },
      [](IPsecSite& s) { s.site_id = -1; },
  };
  // Neither "pppoe" and a service id nor a name that the kernel takes.
  for (const char* interface : {"pppoe", "pppoe99999999999", "eth0pppoe1x", "pppoe-1", "pppoe0",
                                "eth0:1", "../eth0", "a very long name", "eth\n0"}) {
    // The pointer is captured by value because the change runs long after the loop variable is
    // gone.
    cases.emplace_back([interface](IPsecSite& s) { s.local_intf = interface; });
  }
  for (const auto text : {&IPsecSite::local_gw, &IPsecSite::local_public_ip, &IPsecSite::remote_gw,
                          &IPsecSite::remote_public_ip, &IPsecSite::psk, &IPsecSite::auto_mode,
                          &IPsecSite::nat_traversal}) {
    cases.emplace_back([&, text](IPsecSite& s) { s.*text = attack; });
  }
  for (const auto list : {&IPsecSite::local_lan, &IPsecSite::remote_lan,
                          &IPsecSite::phase1_encryption, &IPsecSite::phase1_authentication,
                          &IPsecSite::phase2_encryption, &IPsecSite::phase2_authentication}) {
    cases.emplace_back([&, list](IPsecSite& s) { (s.*list).push_back(attack); });
    // An empty list is refused as well: the tunnel file needs at least one subnet and one
    // algorithm of each kind.
    cases.emplace_back([list](IPsecSite& s) { (s.*list).clear(); });
  }

  AddSite();
  const std::string files = AllFiles();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Edits site 1, which exists, so a check that came too late would already have taken its
    // tunnel down. The id is set first so that the cases with a wrong id can override it.
    EXPECT_FAILS(AddSite([&](IPsecSite& site) { site.site_id = 1, cases[i](site); }),
                 InternalErrorException, "");
  }
  EXPECT_EQ(AllFiles(), files);
  // The one call stems from the valid site added before the loop.
  EXPECT_THAT(NewCalls(), ElementsAre("start"));
}

TEST_F(Sites, TakeNoIdWhenTheirFileCannotBeWritten) {
  AddSite();
  const std::string used = VPNConf("ipsec").GetText("used_id");
  // The list is written to this name first. A directory there, with something in it, blocks the
  // write even for root, whom file permissions would not stop.
  Shell(std::string("mkdir -p ") + kSitesFile + ".tmp/in-the-way");
  EXPECT_FAILS(AddSite(), InternalErrorException, "SaveConfig fail");
  // The used ids are kept in a different file from the sites. Marking the id in spite of the
  // failed save would lose it for good.
  EXPECT_EQ(VPNConf("ipsec").GetText("used_id"), used);

  Shell(std::string("rm -r ") + kSitesFile + ".tmp");
  EXPECT_EQ(AddSite(), 2);
}

TEST_F(Sites, TakeTheLowestFreeIdUntilNoneIsLeft) {
  EXPECT_EQ(AddSite(Switched(2, false)), 2);
  EXPECT_EQ(AddSite(), 1);
  // With 1 and 2 taken, this fills the list up to 23, the last id.
  for (int id = 3; id <= 23; ++id) ASSERT_EQ(AddSite(), id);

  const std::string files = AllFiles();
  EXPECT_FAILS(AddSite(), InternalErrorException, "");
  EXPECT_EQ(AllFiles(), files);
  IPsecServer().DelTunnel(9);
  EXPECT_EQ(AddSite(), 9);
}

TEST_F(Sites, RunTheDaemonWhileOneIsEnabled) {
  AddSite();
  // The first enabled site starts the daemon, which needs no add_tunnel for it; the next one is
  // added to the running daemon.
  EXPECT_THAT(NewCalls(), ElementsAre("start"));
  AddSite();
  EXPECT_THAT(NewCalls(), ElementsAre("add_tunnel 2"));
  AddSite(Switched(2, true));
  // An edit takes the old tunnel down before the new one is added, in that order.
  EXPECT_THAT(NewCalls(), ElementsAre("del_tunnel 2", "add_tunnel 2"));
  IPsecServer().DelTunnel(2);
  EXPECT_THAT(NewCalls(), ElementsAre("del_tunnel 2"));
  AddSite(Switched(1, false));
  // Site 1 was the last one enabled, so the daemon is stopped after its tunnel is gone, and the
  // flag is cleared.
  EXPECT_THAT(NewCalls(), ElementsAre("del_tunnel 1", "stop"));
  EXPECT_FALSE(VPNConf("ipsec").GetFlag("enable"));

  VPNConf l2tp("l2tp");
  // L2TP needs the same daemon. While it is enabled, the first site is merely added and the last
  // one's deletion does not stop anything.
  l2tp.SetFlag("enable", true);
  l2tp.Save();
  AddSite(Switched(1, true));
  IPsecServer().DelTunnel(1);
  EXPECT_THAT(NewCalls(), ElementsAre("add_tunnel 1", "del_tunnel 1"));
  EXPECT_EQ(Shell("ls " TUNVEX_ETC "/s2s"), "sites.conf");
}

TEST_F(Sites, CanStillBeDeletedAfterAnAttemptThatFailed) {
  AddSite();
  ReplaceProgram(kIpsecScript, "exit 1");
  // The site must stay stored when the script fails, or there would be nothing left to delete on
  // the second attempt.
  EXPECT_FAILS(IPsecServer().DelTunnel(1), InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to delete tunnel"));

  ReplaceProgram(kIpsecScript);
  IPsecServer().DelTunnel(1);
  EXPECT_TRUE(IPsecServer().sites.empty());
  EXPECT_FAILS(IPsecServer().DelTunnel(1), InternalErrorException, "");
}

TEST_F(Sites, GetTheirSecretsBackWhenEnabled) {
  AddSite();
  AddSite(Switched(2, false));
  const std::string secrets = ReadText(SecretsFileOf(1));
  Shell("rm " TUNVEX_ETC "/s2s/*.secrets");
  // The files are rebuilt from the encrypted keys in the site list, and a disabled site gets none.
  IPsecServer().RestorePSK();
  EXPECT_EQ(ReadText(SecretsFileOf(1)), secrets);
  EXPECT_FALSE(Exists(SecretsFileOf(2)));
}

TEST_F(Sites, AreUpWhenTheDaemonListsThem) {
  for (const bool enable : {true, true, false}) AddSite(Switched(0, enable));
  // Two associations of site 1, one of them past 4 GiB (5 GiB and 80 bytes), and a third of it
  // that carried nothing yet, as a rekeying leaves them.
  SetTrafficStatus(R"(
006 #2: "tunnel1/1x1", type=ESP, add_time=0, inBytes=5368709120, outBytes=80, maxBytes=2^63B, id='192.0.2.7'
006 #3: "tunnel1/2x1", type=ESP, add_time=0, inBytes=7, outBytes=4294967296, maxBytes=2^63B, id='192.0.2.7'
006 #4: "tunnel1/1x1", type=ESP, add_time=0, inBytes=0, outBytes=0, maxBytes=2^63B, id='192.0.2.7'
006 #5: "tunnel9/1x1", type=ESP, add_time=0, inBytes=5, outBytes=5, maxBytes=2^63B, id='192.0.2.7'
)");
  const IPsecServer server;
  std::vector<std::tuple<int, uint64_t, uint64_t>> states;
  // The map runs in order of id, so the states below are those of sites 1, 2 and 3.
  for (const auto& [id, site] : server.sites) {
    states.emplace_back(site.status, site.in_bytes, site.out_bytes);
  }
  // Status 2 is enabled and listed by the daemon, 1 enabled but not listed, 0 disabled. Site 1
  // sums its associations: 5368709120 + 7 + 0 in, 80 + 4294967296 + 0 out, which needs 64 bits.
  // The line of tunnel9 has no site and is ignored.
  EXPECT_THAT(states, ElementsAre(FieldsAre(2, 5368709127, 4294967376), FieldsAre(1, 0, 0),
                                  FieldsAre(0, 0, 0)));

  unlink("/usr/sbin/ipsec");
  EXPECT_FAILS(IPsecServer(), TunvexException, "");
  EXPECT_TRUE(Logged("Can not read ipsec status"));
}

TEST_F(Sites, AreExportedUnderAnyNameThatHarmsNoOtherFile) {
  const auto export_as = [](const std::string& site_name) {
    IPsecServer server;
    // The new name lives in this object only; nothing is saved, so the stored site keeps its own.
    server.sites.at(1).name = site_name;
    std::string name;
    std::string path;
    server.GenExportFile(1, name, path);
    return path;
  };
  AddSite();
  const std::string files = AllFiles();
  // Exports land beside the site files, so names of the list, its temporary file and the tunnel
  // files are refused, even for a site 23 that does not exist. The last name is 12 characters long
  // with a NUL after sites.conf, where the system would end the path.
  for (const std::string& name :
       Lines{"", "..", "../vosktunvex.conf", "sites.conf", "sites.conf.tmp", "ipsec_tunnel1.conf",
             "ipsec_tunnel23.secrets", std::string("sites.conf\0x", 12)}) {
    SCOPED_TRACE(name);
    EXPECT_FAILS(export_as(name), InternalErrorException, "GenExportFile failed");
  }
  EXPECT_EQ(AllFiles(), files);

  // Starts like a tunnel file's name without being one, so a check by prefix would refuse too
  // much.
  const std::string path = export_as("ipsec_tunnel to \"Köln\" #2");
  EXPECT_EQ(path, TUNVEX_ETC "/s2s/ipsec_tunnel to \"Köln\" #2");
  EXPECT_EQ(ParseJson(ReadText(path)).value()["remote_gw"], "192.0.2.1");
}

TEST_F(Sites, AreMirroredOnImport) {
  // The mirrored site takes its local gateway from this host's network, not from the file.
  BootNetwork();
  IPsecSite site = SampleSite();
  UseEveryOption(site);
  site.site_id = 5, site.local_gw = "10.9.9.9";
  Json::Value file;
  IPsecServer::ConvertIPsecSiteToJson(file, site);

  IPsecSite mirror = IPsecSite::FromJson(file);
  mirror.PreProcessForImport();
  EXPECT_THAT(std::tie(mirror.site_id, mirror.psk, mirror.local_gw, mirror.remote_gw),
              FieldsAre(0, site.psk, "192.0.2.2", "here.example"));
  EXPECT_THAT(std::tie(mirror.local_public_ip, mirror.local_id_type, mirror.local_lan),
              FieldsAre("192.0.2.1", "", site.remote_lan));
  EXPECT_THAT(std::tie(mirror.remote_public_ip, mirror.remote_id_type, mirror.remote_lan),
              FieldsAre("here.example", "fqdn", site.local_lan));
}

// Each site as it is stored, with its tunnel's files, by id; and under 0 the used ids.
std::map<int, std::string> StoredSites() {
  std::map<int, std::string> stored = {{0, VPNConf("ipsec").GetText("used_id")}};
  // Binding to a data member keeps the temporary server alive for the whole loop; a getter
  // returning a reference would not.
  for (const auto& [id, site] : IPsecServer().sites) {
    stored[id] = site.name + " " + site.local_gw + " " + site.remote_gw + " " + site.psk;
  }
  // Goes through the possible ids and not the stored ones, so that a file left behind by a deleted
  // site shows up as an entry of its own.
  for (int id = IPsecServer::kFirstSiteId; id <= IPsecServer::kLastSiteId; ++id) {
    for (const std::string& file : {TunnelFileOf(id), SecretsFileOf(id)}) {
      if (Exists(file)) stored[id] += "\n" + ReadText(file);
    }
  }
  return stored;
}

struct OtherWriter {
  // Becomes part of the test's name, where GoogleTest takes letters, digits and underscores.
  const char* name;
  std::function<void()> change;
};

class SitesChangedMeanwhile : public Sites, public testing::WithParamInterface<OtherWriter> {};

// The watchdog, the hook and any other caller keep their object while another writer changes the
// sites, and what that object writes later brings none of it back.
TEST_P(SitesChangedMeanwhile, StayChangedAfterAWriteOfAnObjectBuiltBefore) {
  const std::pair<const char*, std::function<void(IPsecServer&)>> writes[] = {
      {"the watchdog's re-add",
       [](IPsecServer& server) {
         // Site 2 may be gone by now, and then its re-add must do nothing.
         for (const int id : {1, 2}) server.ReAddTunnel(id);
       }},
      {"a save", [](IPsecServer& server) { server.SaveConfig(); }},
      {"another site's deletion", [](IPsecServer& server) { server.DelTunnel(1); }},
      {"the keys' restoring", [](IPsecServer& server) { server.RestorePSK(); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // Recognises the entry by its address, so the index has to follow the order of the table
    // above.
    const bool deletes_site_1 = &write == &writes[2].second;
    // The fixture is built once for the four writes, so each round resets files and ids itself.
    Shell("rm -f " TUNVEX_ETC "/s2s/*");
    VPNConf section("ipsec");
    // One character for each index from 0 to 24.
    section.SetText("used_id", std::string(25, '0'));
    section.Save();
    AddSite();
    AddSite();

    IPsecServer earlier;
    GetParam().change();
    const std::map<int, std::string> changed = StoredSites();
    std::map<int, std::string> expected = changed;
    if (deletes_site_1) {
      expected.erase(1);
      // Entry 0 holds the used ids, in which index 1 belongs to the deleted site.
      expected[0][1] = '0';
    }
    NewCalls();
    write(earlier);
    EXPECT_EQ(StoredSites(), expected);
    for (const std::string& call : NewCalls()) {
      // For "add_tunnel 2" the blank is at 10 and stoi skips it, giving 2. Calls without an id,
      // such as "start", are passed over.
      const size_t blank = call.find(' ');
      if (blank != std::string::npos) {
        // Looks in changed, not expected, because deleting site 1 rightly calls the script for it.
        EXPECT_TRUE(changed.contains(std::stoi(call.substr(blank)))) << call;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SitesChangedMeanwhile,
    testing::Values(OtherWriter{"Deleted", [] { IPsecServer().DelTunnel(2); }},
                    OtherWriter{"Added", [] { EXPECT_EQ(AddSite(), 3); }},
                    OtherWriter{"Edited",
                                [] {
                                  AddSite([](IPsecSite& site) {
                                    site.site_id = 2, site.psk = "another key of some length";
                                    site.remote_gw = site.remote_public_ip = "198.51.100.7";
                                  });
                                }},
                    OtherWriter{"GatewayMoved",
                                [] { IPsecServer().MoveLocalGW("eth0", "192.0.2.9"); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Sites, AreNeitherBroughtBackNorReplacedByTheSaveOfAnObjectBuiltBefore) {
  AddSite();
  AddSite();
  IPsecServer earlier;
  IPsecServer().DelTunnel(2);
  // Without this edit the save would just leave the deleted site out; with it there is a conflict,
  // and the save is refused as a whole.
  earlier.sites.at(2).name = "edited after its deletion";
  EXPECT_FAILS(earlier.SaveConfig(), InternalErrorException, "SaveConfig fail");
  EXPECT_EQ(IPsecServer().sites.count(2), 0);

  IPsecServer later;
  AddSite([](IPsecSite& site) { site.name = "the other's"; });
  later.sites[2] = SampleSite();
  // Claims id 2 by hand, because in this object's view it is still free although the other writer
  // has taken it.
  later.sites[2].site_id = later.used_id[2] = 2;
  EXPECT_FAILS(later.SaveConfig(), InternalErrorException, "SaveConfig fail");
  EXPECT_TRUE(Logged("site [2] has been added or deleted meanwhile"));
  EXPECT_EQ(IPsecServer().sites.at(2).name, "the other's");
}

TEST_F(Sites, FollowTheAddressOfTheirInterface) {
  BootNetwork();
  // Makes ppp7 the interface of PPPoE service 3, which sites call pppoe3, and gives eth0 a second
  // address.
  Shell(
      "ip tuntap add ppp7 mode tun && ip address add 203.0.113.5/32 dev ppp7 && "
      "ip address add 192.0.2.9/24 dev eth0 && "
      "printf '[ppp7]\\nrole=pppoe\\nnumber=3\\n' >>/usr/vosk/etc/network.conf");
  struct Case {
    Lines before;  // local_intf, local_gw and local_public_ip
    Lines after;
    bool automatic = false;
  };
  // In order: a second address still present is kept. A vanished one becomes the interface's first
  // address, and the public address follows if it was equal. A public name stays while the gateway
  // changes. An empty interface is found by its address. An unknown interface leaves the site
  // alone. With the automatic choice the site moves from br0 to eth0.
  const Case cases[] = {
      {{"eth0", "192.0.2.9", "192.0.2.9"}, {"eth0", "192.0.2.9", "192.0.2.9"}},
      {{"eth0", "10.0.0.1", "10.0.0.1"}, {"eth0", "192.0.2.2", "192.0.2.2"}},
      {{"pppoe3", "10.0.0.1", "a.example"}, {"pppoe3", "203.0.113.5", "a.example"}},
      {{"", "203.0.113.5", "a.example"}, {"pppoe3", "203.0.113.5", "a.example"}},
      {{"eth9", "10.0.0.1", "10.0.0.1"}, {"eth9", "10.0.0.1", "10.0.0.1"}},
      {{"br0", "192.168.1.1", "192.168.1.1"}, {"eth0", "192.0.2.2", "192.0.2.2"}, true},
  };
  for (const Case& c : cases) {
    AddSite([&](IPsecSite& site) {
      site.local_intf = c.before[0], site.local_gw = c.before[1];
      site.local_public_ip = c.before[2], site.listen_auto_intf = c.automatic;
    });
  }
  NewCalls();

  IPsecServer().UpdateSiteLocalGW();
  const IPsecServer server;
  for (const auto& [id, site] : server.sites) {
    // Sites get the ids 1 to 6 in the order of the table, hence the offset.
    EXPECT_EQ((Lines{site.local_intf, site.local_gw, site.local_public_ip}), cases[id - 1].after);
  }
  // Tunnels are renewed where the gateway changed. Site 4 gained only its interface name, so its
  // connection is not interrupted.
  EXPECT_THAT(NewCalls(), ElementsAre("del_tunnel 2", "add_tunnel 2", "del_tunnel 3",
                                      "add_tunnel 3", "del_tunnel 6", "add_tunnel 6"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
