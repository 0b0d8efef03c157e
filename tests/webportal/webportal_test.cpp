#include "webportal/webportal.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "include/paths.h"
#include "platform/base/unique_fd.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/stand_ins.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"
#include "webportal/portal_db_helper.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

constexpr char kScript[] = TUNVEX_SCRIPTS "/vpnportal.sh";
constexpr char kSocket[] = TUNVEX_RUN "/vpnportal.sock";
constexpr uint32_t kAdmin = 1024, kAlice = 1025, kBob = 1026, kStaff = 50;

void Store(const char* key, const char* value) {
  VPNConf section("webportal");
  section.SetText(key, value);
  section.Save();
}

// The reply of a proxy that runs `program` on its one connection. With `flags` "-U", it reads
// nothing from that connection.
std::string AskProxy(const std::string& program, const std::string& option = "",
                     const std::string& flags = "") {
  const Process proxy("exec socat " + flags + " UNIX-LISTEN:" + kSocket + ",unlink-early SYSTEM:'" +
                      program + "'");
  EXPECT_TRUE(Eventually([] { return Succeeds(std::string("ss -Hlx | grep -qF ") + kSocket); }));
  return WebPortal::SendCmdToReverseProxy("ask", option);
}

TEST(WebPortal, SavesAndReportsItsSettings) {
  WebPortal portal;
  portal.conf = {true, "portal", "example.com", TUNVEX_WP_DOMAIN_VOSKAR_DDNS, 4443, 8591,
                 2,    7,        true};
  portal.SaveConfig();
  Json::Value out;
  WebPortal().GetConfig(out);
  EXPECT_EQ(out, ParseJson(R"({"enable": true, "service_prefix": "portal",
      "domain_name": "example.com", "domain_type": "voskar_ddns", "https_port": 4443,
      "vpnportal_port": 8591, "default_permission": 2, "client_num": 7,
      "enable_mix_content": true})"));
  EXPECT_THAT(ReadText(TUNVEX_ETC "/TunvexServer.sc"),
              testing::HasSubstr("[tun_vex_webportal]\n\tdst.ports=4443/tcp\n"));

  Store("https_port", "none");
  ReplaceProgram(kScript);
  EXPECT_FAILS(WebPortal().Start(), InternalErrorException, "");
  EXPECT_TRUE(Logged("Wrong https port: 0"));
  EXPECT_EQ(CallsOf(kScript), Lines{});
}

TEST(ReverseProxy, FailsWhenItIsMissingOrNeverListens) {
  const FakeClock clock;
  WebPortal::RestartReverseProxy();
  EXPECT_EQ(clock.Elapsed(), 0s);

  Store("enable", "yes");
  EXPECT_FAILS(WebPortal::StartReverseProxy(), InternalErrorException, "");
  EXPECT_TRUE(Logged("vpnportal is not installed"));

  ReplaceProgram(kScript);
  EXPECT_FAILS(WebPortal::RestartReverseProxy(), InternalErrorException, "");
  EXPECT_EQ(clock.Elapsed(), 60s);
}

TEST(ReverseProxy, GetsCommandsOnlyWhileThePortalIsOn) {
  EXPECT_EQ(WebPortal::SendCmdToReverseProxy("rebuild_tc", ""), "");
  Store("enable", "yes");
  EXPECT_FAILS(WebPortal::SendCmdToReverseProxy("rebuild_tc", ""), SocketException, "");
  EXPECT_TRUE(Logged("Failed to connect socket (2)"));

  StartReverseProxy();
  EXPECT_EQ(WebPortal::SendCmdToReverseProxy("block", "\"ü\\"), "ok");
  EXPECT_EQ(ProxyCommands(), Lines{"block \"ü\\"});
}

TEST(ReverseProxy, GetsAWholeCommandAndCannotHoldItsCaller) {
  Store("enable", "yes");
  const std::string option(1'000'000, 'x');
  EXPECT_EQ(AskProxy("head -c 1000025 | tail -c 3", option), "x\"}");
  EXPECT_EQ(AskProxy("head -c 25 >/dev/null; head -c 2000 /etc/services").size(), 1024);
  EXPECT_EQ(AskProxy("head -c 25 >/dev/null"), "");

  FakeClock clock;
  clock.real_pause = 100ms;
  EXPECT_FAILS(AskProxy("sleep 600"), SocketException, "");
  EXPECT_EQ(clock.Elapsed(), 120s);
  EXPECT_FAILS(AskProxy("sleep 600", option), SocketException, "");
  EXPECT_EQ(clock.Elapsed(), 150s);
}

TEST(ReverseProxy, AnswersWhatItWroteWhenItClosesWithoutReading) {
  Store("enable", "yes");
  {
    // Once the whole command waits unread, closing resets the connection on the receive.
    const vosk::UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{AF_UNIX, {}};
    std::strncpy(address.sun_path, kSocket, sizeof address.sun_path - 1);
    unlink(kSocket);
    ASSERT_EQ(bind(listening.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening.Get(), 1), 0);
    const std::jthread proxy([&] {
      const vosk::UniqueFd connection(accept(listening.Get(), nullptr, nullptr));
      const int command = std::strlen(R"({"cmd":"ask","option":""})");
      int waiting = 0;
      EXPECT_TRUE(Eventually(
          [&] { return ioctl(connection.Get(), FIONREAD, &waiting) != 0 || waiting >= command; }));
    });
    std::string answer = "none";
    EXPECT_NO_THROW(answer = WebPortal::SendCmdToReverseProxy("ask", ""));
    EXPECT_EQ(answer, "");
  }
  unlink(kSocket);

  const std::string option(1'000'000, 'x');
  // The long command is still being sent when the proxy closes, the short one already waits.
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"exit 0", "", ""}, {"exit 0", option, ""}, {"printf ok", "", "ok"}};
  for (const auto& [program, sent, reply] : cases) {
    EXPECT_EQ(AskProxy(program, sent, "-U"), reply) << program << " " << sent.size();
  }
}

TEST(PortalPermission, ComesByDefaultByUserOrByGroup) {
  const auto allowed = [](bool (*check)(const std::string&)) {
    Lines users = {"admin", "alice", "bob", "daemon"};
    std::erase_if(users, std::not_fn(check));
    return users;
  };
  PortalDbHelper::AddDefaultPtPermission({{TUNVEX_UG_GROUP, kStaff}});
  EXPECT_EQ(allowed(WebPortal::CheckUserHasPer), Lines{"admin"});
  Store("default_permission", "1");
  EXPECT_EQ(allowed(WebPortal::CheckUserHasDefaultPer).size(), 4);
  Store("default_permission", "2");
  EXPECT_EQ(allowed(WebPortal::CheckUserHasDefaultPer), (Lines{"admin", "alice", "bob"}));

  Store("default_permission", "0");
  PortalInfo wiki = {.entry = "o'ne\\ü", .name = "Wiki", .target = "http://wiki.lan/"};
  PortalDbHelper::AddPortal(wiki);
  PortalDbHelper::AddUserPortals({{TUNVEX_UG_USER, kBob, "bob", wiki.pi_id}});
  EXPECT_EQ(allowed(WebPortal::CheckUserHasDefaultPer), Lines{"admin"});
  EXPECT_EQ(allowed(WebPortal::CheckUserHasPer), (Lines{"admin", "bob"}));
  EXPECT_TRUE(WebPortal::CheckUserHasSitesPer(kBob, wiki.entry));
  EXPECT_FALSE(WebPortal::CheckUserHasSitesPer(kBob, "' OR ''='"));
  EXPECT_FALSE(WebPortal::CheckUserHasSitesPer(kAlice, wiki.entry));
  EXPECT_TRUE(WebPortal::CheckUserHasSitesPer(kAdmin, "any"));

  PortalDbHelper::AddUserPortals({{TUNVEX_UG_ALL, 0, "all", wiki.pi_id}});
  EXPECT_EQ(allowed(WebPortal::CheckUserHasPer).size(), 4);
  EXPECT_TRUE(WebPortal::CheckUserHasSitesPer(kAlice, wiki.entry));
  EXPECT_THROW(WebPortal::CheckUserHasPer("stranger"), TunvexException);
}

}  // namespace
}  // namespace VOSK::Tunvex::test
