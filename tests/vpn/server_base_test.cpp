#include "vpn/server_base.h"

#include <set>

#include "include/paths.h"
#include "object/ippool.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "platform/net/interface.h"
#include "remotedesktop/remotedesktop.h"
#include "support/device.h"
#include "support/matchers.h"
#include "utils/config.h"
#include "utils/json.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"
#include "vpn/ssl_vpn_server.h"
#include "vpn/sstp_server.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::test {
namespace {

constexpr char kSystemFile[] = "/usr/local/etc/services.d/TunvexServer.sc";
constexpr char kPackageFile[] = TUNVEX_ETC "/TunvexServer.sc";
constexpr char kFirewall[] = "/usr/vosk/share/services/firewall";

struct PlainServer : ServerBase {
  void Start() override {}
  void Stop() override {}
  void SaveConfig() const override {}
  void LoadConfig() override {}
};

std::string PortsOf(const char* file, const std::string& section) {
  ConfigSection services(file);
  EXPECT_EQ(services.Read(), 0);
  return services.GetKeyValue(section, "dst.ports");
}

// What GetConfig lists only for the choice of a setting.
const std::set<std::string> kShownOnly = {"listen_intf_array", "auto_intf_index"};

// Another value of the same kind, that the service can save and load back as it is.
Json::Value OtherValue(const std::string& key, const Json::Value& value) {
  // Two values each, for the keys that take only a few.
  static const std::map<std::string, std::pair<Json::Value, Json::Value>> kValues = {
      {"ippool", {"vbr4", "vbr3"}},
      {"psk", {"rotated-key", "original-key"}},
      {"tls_mode", {"old", "modern"}},
      {"domain_type", {"voskar_ddns", "manual"}},
      {"ipv6_prefix", {"fd00:4::", "fd00:5::"}},
      {"routes", {*ParseJson(R"(["4:10.4.0.0/24"])"), Json::arrayValue}},
      {"protocol", {TUNVEX_PROTOCOL_TCP, TUNVEX_PROTOCOL_UDP}},
      {"encryption", {TUNVEX_CIPHER_AES_256_CBC, TUNVEX_CIPHER_AES_128_CBC}},
      {"authentication", {TUNVEX_AUTH_SHA256, TUNVEX_AUTH_SHA512}},
      {"auth_type", {PppServerBase::AUTH_PAP, PppServerBase::AUTH_MSCHAP_V2}},
      {"mppe_type", {PPTPServer::MPPE_DENY, PPTPServer::MPPE_PREFER}},
  };
  if (const auto known = kValues.find(key); known != kValues.end()) {
    return value == known->second.first ? known->second.second : known->second.first;
  }
  if (value.isBool()) return !value.asBool();
  if (value.isInt()) return value.asInt() + 1;
  if (const auto address = vosk::ParseIPv4(value.asString())) {
    return vosk::FormatIPv4(*address + 1);
  }
  return value.asString() + "x";
}

Json::Value StateOf(const ServerBase& server) {
  Json::Value state;
  server.GetState(state);
  return state;
}

// Another value for `key`, with what it is stored only with.
Json::Value ChangeOf(const std::string& key, const Json::Value& state) {
  Json::Value change;
  change[key] = OtherValue(key, state[key]);
  if (key == "dns") change["custom_dns"] = true;
  if (key == "ipv6_prefix") change["enable_ipv6"] = true;
  if (key == "enable_ipv6") change["ipv6_prefix"] = OtherValue("ipv6_prefix", state["ipv6_prefix"]);
  return change;
}

template <class Server>
void SaveChange(Server& server, const Json::Value& change) {
  server.SetState(change);
  server.SaveConfig();
}

const std::string kCopy = "/tmp/etc-copy";

// For each value: another process changes it and saves, and then an object built before that
// changes the next value and saves. Each keeps the other's change, whether it lives in the settings
// file or only in the daemon's files: all ends as when the two saves come one after the other.
template <class Server>
void ExpectEachSaveKeepsTheOthersChanges(const std::set<std::string>& not_stored) {
  Json::Value shown;
  Server().GetConfig(shown);
  const Json::Value loaded = StateOf(Server());
  for (const std::string& key : shown.getMemberNames()) {
    EXPECT_TRUE(loaded.isMember(key) || kShownOnly.contains(key)) << key;
  }
  std::vector<std::string> keys;
  for (const std::string& key : loaded.getMemberNames()) {
    if (!not_stored.contains(key)) keys.push_back(key);
  }
  ASSERT_GT(keys.size(), 3);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& theirs = keys[i];
    const std::string& mine = keys[(i + 1) % keys.size()];
    SCOPED_TRACE(theirs + " changed by another process, then " + mine + " by an older object");
    Shell("rm -rf " + kCopy + " && cp -a " TUNVEX_ETC " " + kCopy);
    const Json::Value state = StateOf(Server());
    const Json::Value their_change = ChangeOf(theirs, state);
    const Json::Value my_change = ChangeOf(mine, state);

    Server first;
    SaveChange(first, their_change);
    EXPECT_EQ(WriteJson(StateOf(Server())[theirs]), WriteJson(their_change[theirs]));
    Server second;
    SaveChange(second, my_change);
    const Json::Value one_after_the_other = StateOf(Server());
    // Each save's own value, which no fault that both orders share may lose.
    EXPECT_EQ(WriteJson(one_after_the_other[theirs]), WriteJson(their_change[theirs]));
    EXPECT_EQ(WriteJson(one_after_the_other[mine]), WriteJson(my_change[mine]));

    Shell("rm -rf " TUNVEX_ETC " && cp -a " + kCopy + " " TUNVEX_ETC);
    Server older;
    ASSERT_TRUE(InProcesses(1, [&](int) {
      Server other;
      SaveChange(other, their_change);
    }));
    SaveChange(older, my_change);
    EXPECT_EQ(WriteJson(StateOf(Server())), WriteJson(one_after_the_other));
  }
}

TEST(ServerBase, EachSaveKeepsWhatAnotherProcessChangedMeanwhile) {
  BootNetwork();
  ReplaceProgram(kFirewall);
  Ippool().AddConfig("four", "subnet", "10.4.0.0/24", false);
  // What no file stores: the clients' ranges are fixed, the daemon of the SSL VPN and SSTP gives
  // addresses and names by itself, and OpenVPN's route follows the first LAN unless told.
  const std::set<std::string> ranges = {"range_begin", "range_end"};
  const std::set<std::string> ssl = {"range_begin", "range_end", "server_ip", "custom_dns", "dns"};
  ExpectEachSaveKeepsTheOthersChanges<L2TPServer>(ranges);
  ExpectEachSaveKeepsTheOthersChanges<PPTPServer>(ranges);
  ExpectEachSaveKeepsTheOthersChanges<OpenVPNServer>(
      {"range_begin", "range_end", "route_interface"});
  ExpectEachSaveKeepsTheOthersChanges<SslVPNServer>(ssl);
  ExpectEachSaveKeepsTheOthersChanges<SstpServer>(ssl);
}

// An entry of a list-valued setting, for one of the pools 4 to 7.
std::string EntryOf(const std::string& key, int pool) {
  EXPECT_EQ(key, "routes") << "no entries known for this list";
  return std::to_string(pool) + ":10." + std::to_string(pool) + ".0.0/24";
}

// The pools whose entries a list holds, as `Server` stores it.
template <class Server>
std::set<int> PoolsIn(const std::string& key) {
  std::set<int> pools;
  const Json::Value state = StateOf(Server());
  for (const Json::Value& entry : state[key]) {
    pools.insert(std::stoi(entry.asString()));
    EXPECT_TRUE(Ippool().IsTaken(std::stoi(entry.asString())))
        << entry.asString() << " names a removed pool";
  }
  return pools;
}

// Adds the entry of `pool` to the list, or removes it, and saves.
template <class Server>
void EditEntry(Server& server, const std::string& key, int pool, bool add) {
  Json::Value change;
  Json::Value& list = change[key] = Json::arrayValue;
  const Json::Value state = StateOf(server);
  for (const Json::Value& entry : state[key]) {
    if (entry != EntryOf(key, pool)) list.append(entry);
  }
  if (add) list.append(EntryOf(key, pool));
  SaveChange(server, change);
}

template <class Server>
void EditStored(const std::string& key, int pool, bool add) {
  Server server;
  EditEntry(server, key, pool, add);
}

// For each list that the service stores, holding the entries of pools 4 and 5: another process adds
// an entry, removes one, or removes the pool that one names; then an object built before that adds
// or removes another entry. The list ends as when the two come one after the other, with both
// changes, and names no pool that is gone.
template <class Server>
int ExpectEachListMergesEntryByEntry() {
  int lists = 0;
  const Json::Value loaded = StateOf(Server());
  for (const std::string& key : loaded.getMemberNames()) {
    if (!loaded[key].isArray()) continue;
    ++lists;
    const auto reset = [&] {
      for (int pool = 4; pool <= 7; ++pool) {
        if (Ippool().IsTaken(pool)) continue;
        const std::string subnet = "10." + std::to_string(pool) + ".0.0/24";
        ASSERT_EQ(Ippool().AddConfig("pool", "subnet", subnet, false), pool);
      }
      Server server;
      Json::Value change;
      change[key].append(EntryOf(key, 4)), change[key].append(EntryOf(key, 5));
      SaveChange(server, change);
    };
    struct Theirs {
      const char* name;
      std::function<void()> change;
      std::set<int> pools;  // then
    };
    const Theirs all_theirs[] = {
        {"adds 6", [&] { EditStored<Server>(key, 6, true); }, {4, 5, 6}},
        {"removes 4", [&] { EditStored<Server>(key, 4, false); }, {5}},
        {"removes pool 4", [] { Ippool().RemoveConfig("4"); }, {5}},
    };
    for (const Theirs& theirs : all_theirs) {
      for (const auto& [pool, add] : {std::pair{7, true}, {5, false}}) {
        SCOPED_TRACE(key + ": another process " + theirs.name + ", then an older object " +
                     (add ? "adds " : "removes ") + std::to_string(pool));
        std::set<int> expected = theirs.pools;
        if (add) {
          expected.insert(pool);
        } else {
          expected.erase(pool);
        }

        reset();
        theirs.change();
        Server later;
        EditEntry(later, key, pool, add);
        EXPECT_EQ(PoolsIn<Server>(key), expected);

        reset();
        Server older;
        EXPECT_TRUE(InProcesses(1, [&](int) { theirs.change(); }));
        EditEntry(older, key, pool, add);
        EXPECT_EQ(PoolsIn<Server>(key), expected);
      }
    }
  }
  return lists;
}

TEST(ServerBase, EachSaveMergesItsListsEntryByEntry) {
  BootNetwork();
  ReplaceProgram(kFirewall);
  const int lists = ExpectEachListMergesEntryByEntry<L2TPServer>() +
                    ExpectEachListMergesEntryByEntry<PPTPServer>() +
                    ExpectEachListMergesEntryByEntry<OpenVPNServer>() +
                    ExpectEachListMergesEntryByEntry<SslVPNServer>() +
                    ExpectEachListMergesEntryByEntry<SstpServer>();
  EXPECT_GT(lists, 0);
}

// Another program holds the firewall's lock for longer than any save may wait. The saves that
// reload the firewall fail within the reload's own bound, and the others do not wait for it: no
// save holds the settings lock while the firewall reloads.
TEST(ServerBase, NoSaveHoldsTheSettingsLockWhileTheFirewallReloads) {
  BootNetwork();
  const int bound =
      std::stoi(Shell(std::string("sed -n 's/^readonly LOCK_WAIT=//p' ") + kFirewall));
  const Process holder("exec flock /run/firewall.lock sleep 40");
  ASSERT_TRUE(Eventually([] { return !Succeeds("flock -n /run/firewall.lock true"); }));

  const auto more_clients = [](auto server) {
    server.client_num += 1;
    server.SaveConfig();
  };
  const std::function<void()> reloading[] = {[&] { more_clients(OpenVPNServer()); },
                                             [&] { more_clients(SslVPNServer()); },
                                             [&] { more_clients(SstpServer()); }};
  const std::function<void()> others[] = {[&] { more_clients(L2TPServer()); },
                                          [&] { more_clients(PPTPServer()); }};
  const auto begun = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  };
  // Each in a process of its own, as the web-API handlers are; a margin for a busy machine.
  ASSERT_TRUE(InProcesses(5, [&](int i) {
    if (i >= 3) {
      others[i - 3]();
      if (seconds() >= bound) throw std::runtime_error(vosk::Format("waited %.0f s", seconds()));
      return;
    }
    try {
      reloading[i]();
    } catch (const InternalErrorException&) {
      if (seconds() <= bound + 10) return;
      throw std::runtime_error(vosk::Format("failed after %.0f s", seconds()));
    }
    throw std::runtime_error("reloaded while another held the firewall's lock");
  }));
  EXPECT_TRUE(Logged("Failed to reload the firewall"));
}

TEST(ServerBase, TakesOnlyMembersOfTheRightTypeAndKeepsOthersInItsOutput) {
  Json::Value settings = *ParseJson(R"({"enable": true, "ippool": "vbr4", "server_ip": "10.1.0.1",
      "custom_dns": true, "dns": "9.9.9.9", "range_begin": "10.1.0.2", "range_end": "10.1.0.9",
      "deny_duplicate_login": true, "client_num": 7, "port": 1})");
  PlainServer server;
  server.SetConfig(settings);
  server.SetConfig(*ParseJson(R"({"enable": "no", "dns": 1, "client_num": 5000000000})"));
  server.SetConfig(Json::arrayValue);

  Json::Value shown = *ParseJson(R"({"port": 1, "enable": false})");
  server.GetConfig(shown);
  EXPECT_EQ(shown, settings);
}

TEST(ServerBase, LogsAKickForTheOneRecordWithExactlyThatSignature) {
  AddConnection("bob", TUNVEX_VPN_L2TP, "10.0.0.10");
  AddConnection("bob", TUNVEX_VPN_PPTP, "twice");
  AddConnection("bob", TUNVEX_VPN_SSL, "twice");
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1", "::ffff:192.0.2.9");
  for (const char* signature : {"10.0.0.1", "twice", "10.0.0."}) {
    PlainServer().KickConnection({.signature = signature});
  }
  EXPECT_EQ(Query("SELECT name, pid, message FROM user_log JOIN account USING (aid)"),
            Lines{"alice|1|Connection from [192.0.2.9] has been terminated by admin"});
  EXPECT_EQ(Query("SELECT message FROM admin_log"),
            Lines{"Terminate the [tunvex-l2tp] connection of user [alice] from [192.0.2.9]"});
}

TEST(ServerBase, KeepsEverySimultaneousPortUpdateAndOpensThePorts) {
  ASSERT_TRUE(InProcesses(6, [](int i) {
    ServerBase::UpdateFirewallSc("tun_vex_" + std::to_string(i), {9489, 440 + i}, "tcp");
  }));
  const std::string rules = Shell("iptables -S VOSK_SERVICES_INPUT");
  for (int i = 0; i < 6; ++i) {
    const std::string ports = "9489," + std::to_string(440 + i);
    EXPECT_EQ(PortsOf(kSystemFile, "tun_vex_" + std::to_string(i)), ports + "/tcp");
    EXPECT_EQ(PortsOf(kPackageFile, "tun_vex_" + std::to_string(i)), ports + "/tcp");
    EXPECT_THAT(rules, testing::HasSubstr(ports));
  }
}

struct FirewallFault {
  const char* name;
  void (*cause)();
  bool system_file, package_file, reloaded;
};

class FirewallUpdate : public testing::TestWithParam<FirewallFault> {};

INSTANTIATE_TEST_SUITE_P(
    ServerBase, FirewallUpdate,
    testing::Values(FirewallFault{"UnreadableSystemFile",
                                  [] {
                                    WriteText(kSystemFile,
                                              "[tun_vex_sstp]\ndst.ports=443/tcp\n[empty]\n");
                                  },
                                  false, true, true},
                    FirewallFault{"FullDisk", [] { FillDisk(TUNVEX_ETC); }, true, false, true},
                    FirewallFault{"NoReload", [] { ReplaceProgram(kFirewall, "exit 1"); }, true,
                                  true, false}),
    [](const auto& fault) { return fault.param.name; });

// The steps that do not depend on the one that failed are done, and then the update fails.
TEST_P(FirewallUpdate, TriesEveryStepAndThenThrows) {
  GetParam().cause();
  if (GetParam().reloaded) {
    EXPECT_FAILS(ServerBase::UpdateFirewallSc("tun_vex_openvpn", 1194, "udp"),
                 FileOperationException, "");
    EXPECT_TRUE(Logged("Failed to update tunvex firewall conf ["));
  } else {
    EXPECT_FAILS(ServerBase::UpdateFirewallSc("tun_vex_openvpn", 1194, "udp"),
                 InternalErrorException, "");
    EXPECT_TRUE(Logged("Failed to reload the firewall"));
  }
  const auto holds_port = [](const char* file) {
    return Succeeds("grep -qx '\tdst.ports=1194/udp' " + std::string(file));
  };
  EXPECT_EQ(holds_port(kSystemFile), GetParam().system_file);
  EXPECT_EQ(holds_port(kPackageFile), GetParam().package_file);
  EXPECT_EQ(Succeeds("iptables -S VOSK_SERVICES_INPUT"), GetParam().reloaded);
}

TEST(ServerBase, EachServiceSavesItsOwnFilesBeforeAFirewallThatFailsItsSave) {
  ReplaceProgram(kFirewall, "exit 1");
  // `settings` gives whether the service is enabled, and its port.
  const auto check = [](auto server, auto settings, const char* section, const char* ports) {
    SCOPED_TRACE(section);
    settings(server) = std::tuple(true, 4443);
    EXPECT_FAILS(server.SaveConfig(), InternalErrorException, "");
    decltype(server) loaded;
    EXPECT_EQ(settings(loaded), std::tuple(true, 4443));
    EXPECT_EQ(PortsOf(kPackageFile, section), ports);
  };
  const auto service = [](auto& server) { return std::tie(server.enable, server.port); };
  check(OpenVPNServer(), service, "tun_vex_openvpn", "4443/udp");
  check(SslVPNServer(), service, "tun_vex_sslvpn", "4443/tcp");
  check(SstpServer(), service, "tun_vex_sstp", "4443/tcp");
  check(
      WebPortal(),
      [](WebPortal& portal) { return std::tie(portal.conf.enable, portal.conf.https_port); },
      "tun_vex_webportal", "4443/tcp");
  check(
      RemoteDesktop(),
      [](RemoteDesktop& gateway) { return std::tie(gateway.enable, gateway.https_port); },
      "tun_vex_remotedesktop", "9489,4443/tcp");
  EXPECT_EQ(CallsOf(kFirewall), Lines(5, "reload"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
