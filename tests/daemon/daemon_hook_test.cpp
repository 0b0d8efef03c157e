#include <sys/socket.h>

#include "s2svpn/ipsec_names.h"
#include "support/matchers.h"
#include "support/sites.h"
#include "utils/json.h"
#include "utils/socket_client.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kL2tpScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";

// The installed daemon, on a device with a second uplink.
class Hooks : public testing::Test {
 protected:
  explicit Hooks(const std::string& daemon = "tunvexd") {
    BootNetwork();
    Shell(
        "ip link add eth1 up type bridge && ip address add 198.51.100.2/24 dev eth1 && "
        "printf '[eth1]\\nrole=wan\\nnumber=1\\n' >>/usr/vosk/etc/network.conf");
    ReplaceProgram(kL2tpScript);
    ReplaceProgram(kIpsecScript);
    SetTrafficStatus("");
    daemon_.emplace(kHookSocket, daemon);
  }

  // Returns once the daemon has dealt with it, which it does without a word.
  static void Send(uint32_t command, const std::string& ifname = "", const std::string& ip = "") {
    HookPacket packet;
    packet.command = command, packet.ifname = ifname, packet.ipaddr = ip;
    const vosk::UniqueFd server = ConnectTo(kHookSocket);
    PacketFormat::WriteToSock(server.Get(), packet);
    shutdown(server.Get(), SHUT_WR);
    PacketFormat::ReadFromSock(server.Get(), packet);
    EXPECT_EQ(packet.command, SOCKET_DATA_EOF);
  }

  // Each site's gateway and identity.
  static Lines Gateways() {
    const IPsecServer server;
    Lines gateways;
    for (const auto& [id, site] : server.sites) {
      gateways.push_back(site.local_gw + " " + site.local_public_ip);
    }
    return gateways;
  }

  std::optional<Daemon> daemon_;
};

// The site-to-site watchdog of the daemon reads the sites five times a second.
class HooksAndWatchdog : public Hooks {
 protected:
  HooksAndWatchdog() : Hooks(WithPreloaded("short-sleeps.so", "SHORT_SLEEP_SECONDS=150 tunvexd")) {}

  // Returns once the watchdog has read the sites this many times more.
  static void AwaitPasses(size_t passes) {
    const auto reads = [] { return CallsOf("/usr/sbin/ipsec").size(); };
    const size_t target = reads() + passes;
    EXPECT_TRUE(Eventually([&] { return reads() >= target; }, std::chrono::seconds(10)));
  }
};

TEST_F(Hooks, MoveL2tpAndRestartItOnlyWhenItIsEnabled) {
  const auto daemon_file = [] { return ReadText(TUNVEX_ETC "/l2tp/xl2tpd.conf"); };
  Send(HOOK_GATEWAY_CHANGE, "eth1");
  L2TPServer l2tp;
  EXPECT_EQ(l2tp.listen_intf, "eth1");
  EXPECT_THAT(CallsOf(kL2tpScript), ElementsAre());

  l2tp.enable = true;
  l2tp.SaveConfig();
  Send(HOOK_L2TP_UPDATE_IF);
  EXPECT_THAT(daemon_file(), HasSubstr("listen-addr=192.0.2.2\n"));
  Send(HOOK_GATEWAY_CHANGE, "eth1");
  EXPECT_THAT(daemon_file(), HasSubstr("listen-addr=198.51.100.2\n"));
  EXPECT_THAT(CallsOf(kL2tpScript), ElementsAre("restart", "restart"));
}

TEST_F(Hooks, MoveTheGatewayOfTheSitesOnAnInterface) {
  AddSite();
  AddSite([](IPsecSite& site) { site.local_public_ip = "203.0.113.5"; });
  AddSite([](IPsecSite& site) { site.local_intf = "eth9"; });

  Send(HOOK_S2S_IP_CHANGE, "eth0", "192.0.2.9");
  EXPECT_THAT(Gateways(),
              ElementsAre("192.0.2.9 192.0.2.9", "192.0.2.9 203.0.113.5", "192.0.2.2 192.0.2.2"));
  EXPECT_THAT(ReadText(TunnelFileOf(1)), HasSubstr("left=192.0.2.9\n"));
  const Lines calls = CallsOf(kIpsecScript);
  EXPECT_EQ(calls.back(), "add_tunnel 2");
  Send(HOOK_S2S_IP_CHANGE, "eth0", "192.0.2.9");
  EXPECT_EQ(CallsOf(kIpsecScript), calls);

  Send(HOOK_S2S_UPDATE_IF);
  EXPECT_THAT(Gateways(),
              ElementsAre("192.0.2.2 192.0.2.2", "192.0.2.2 203.0.113.5", "192.0.2.2 192.0.2.2"));
}

// The sites file with the second of three sites damaged in one field: a text, or the first entry
// of a list, with a blank and a line feed after it, which no tunnel file may carry (for the key,
// its protected text, which no longer decrypts); and the local interfaces of no form that it could
// be stored in. Flags and numbers have no value of their own type that a site could not carry, and
// an id decides where the site's files go: a file with one of those wrong is kept whole for
// whoever repairs it (OutliveDamagedSitesFiles).
std::vector<std::pair<std::string, Json::Value>> DamagedSitesFiles(const Json::Value& sites) {
  std::vector<std::pair<std::string, Json::Value>> damaged;
  const auto damage = [&](const std::string& name, const auto& change) {
    Json::Value copy = sites;
    change(copy[1]);
    damaged.emplace_back(name, copy);
  };
  const auto each_text = [&](const Json::Value& object, const char* group) {
    for (const std::string& key : object.getMemberNames()) {
      const auto member = [=](Json::Value& site) -> Json::Value& {
        return group != nullptr ? site[group][key] : site[key];
      };
      const Json::Value& value = object[key];
      const std::string name = (group != nullptr ? std::string(group) + "." : "") + key;
      if (value.isString() && key != "site_id") {
        damage(name, [&](Json::Value& site) { member(site) = value.asString() + " x\n"; });
      } else if (value.isArray() && !value.empty()) {
        damage(name, [&](Json::Value& site) { member(site)[0] = value[0].asString() + " x\n"; });
      }
    }
  };
  each_text(sites[1], nullptr);
  for (const char* group : {"phase1_setting", "phase2_setting", "advanced_setting"}) {
    each_text(sites[1][group], group);
  }
  for (const char* interface : {"pppoe", "pppoe99999999999", "eth0pppoe1x"}) {
    damage(interface, [&](Json::Value& site) { site["local_intf"] = interface; });
  }
  return damaged;
}

TEST_F(Hooks, MoveTheOtherSitesPastOneWithADamagedField) {
  for (int site = 0; site < 3; ++site) AddSite();
  const Json::Value sites = ParseJson(ReadText(kSitesFile)).value();
  const std::vector damaged = DamagedSitesFiles(sites);
  ASSERT_GE(damaged.size(), 20);
  const auto others = [] {
    const Lines gateways = Gateways();
    return Lines{gateways.at(0), gateways.at(2)};
  };
  for (const auto& [field, file] : damaged) {
    SCOPED_TRACE(field);
    WriteText(kSitesFile, WriteJson(file));
    Send(HOOK_S2S_IP_CHANGE, "eth0", "192.0.2.9");
    EXPECT_THAT(others(), ElementsAre("192.0.2.9 192.0.2.9", "192.0.2.9 192.0.2.9"));
    Send(HOOK_S2S_UPDATE_IF);
    EXPECT_THAT(others(), ElementsAre("192.0.2.2 192.0.2.2", "192.0.2.2 192.0.2.2"));
    ASSERT_TRUE(daemon_->Running());
    // Stored again twice, with the key that could not be read as it was.
    if (field == "psk") {
      EXPECT_EQ(ParseJson(ReadText(kSitesFile)).value()[1]["psk"], file[1]["psk"]);
    }
  }
  EXPECT_TRUE(Logged("The gateway of site [2] stays as it is: "));
  EXPECT_TRUE(Logged("Failed to decrypt pre-shared key of site [2]"));
}

TEST_F(Hooks, GoOnAfterARequestThatFails) {
  AddSite();
  Send(HOOK_S2S_IP_CHANGE, "eth0", "");
  EXPECT_TRUE(Logged("tunvex daemon receive pack: "));
  EXPECT_THAT(Gateways(), ElementsAre("192.0.2.2 192.0.2.2"));

  Send(HOOK_S2S_IP_CHANGE, "eth0", "192.0.2.9");
  EXPECT_THAT(Gateways(), ElementsAre("192.0.2.9 192.0.2.9"));
}

// Each of these files is kept for whoever repairs it, and the daemon lives on.
TEST_F(HooksAndWatchdog, OutliveDamagedSitesFiles) {
  IPsecSite sample = SampleSite();
  sample.site_id = 1;
  Json::Value site;
  IPsecServer::ConvertIPsecSiteToJson(site, sample);
  Lines damaged;
  for (const char* id : {"0", "25", "100000", "-1", "seven"}) {
    Json::Value list = Json::arrayValue;
    list.append(site)["site_id"] = id;
    damaged.push_back(WriteJson(list));
  }
  Json::Value twins = Json::arrayValue;
  twins.append(site), twins.append(site);
  damaged.push_back(WriteJson(twins));

  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    WriteText(kSitesFile, text);
    AwaitPasses(3);
    Send(HOOK_S2S_UPDATE_IF);
    Send(HOOK_S2S_IP_CHANGE, "eth0", "192.0.2.9");
    AwaitPasses(1);
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(ReadText(kSitesFile), text);
  }
  EXPECT_THAT(CallsOf(kIpsecScript), ElementsAre());
}

}  // namespace
}  // namespace VOSK::Tunvex::test
