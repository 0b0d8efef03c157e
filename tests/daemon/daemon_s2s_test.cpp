#include "daemon/daemon_s2s.h"

#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/sites.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;

constexpr char kTunnelUp[] =
    R"(006 #2: "tunnel1/1x1", type=ESP, add_time=0, inBytes=0, outBytes=80, id='192.0.2.7')";

// Runs the thread's body, with one letter for each pass: the tunnel is (d)own or (u)p, it is down
// and its (s)cript fails, or its status cannot be (r)ead. Gives the times, in seconds, at which
// re-adding it was attempted.
std::vector<long> Watch(std::string_view passes) {
  struct Finished {};
  const auto prepare = [&] {
    if (passes.empty()) throw Finished();
    SetTrafficStatus(passes[0] == 'u' ? kTunnelUp : "");
    ReplaceProgram(kIpsecScript, passes[0] == 's' ? "exit 1" : "");
    if (passes[0] == 'r') unlink("/usr/sbin/ipsec");
    passes.remove_prefix(1);
  };

  std::vector<long> attempts;
  size_t calls = CallsOf(kIpsecScript).size();
  long pass_time = 0;
  FakeClock clock;
  clock.on_sleep = [&] {
    const size_t earlier = std::exchange(calls, CallsOf(kIpsecScript).size());
    if (calls > earlier) attempts.push_back(pass_time);
    pass_time = clock.Elapsed().count() / 1000;
    prepare();
  };
  prepare();
  EXPECT_THROW(S2sWatchdogThread(), Finished);
  return attempts;
}

TEST(S2sWatchdog, ReAddsATunnelThatStaysDownAndOutlivesFailures) {
  ReplaceProgram(kIpsecScript);
  AddSite();
  AddSite([](IPsecSite& site) { site.enable = false; });

  EXPECT_THAT(Watch("dd"), ElementsAre(150));
  EXPECT_THAT(CallsOf(kIpsecScript), ElementsAre("start", "del_tunnel 1", "add_tunnel 1"));
  EXPECT_TRUE(Logged("i restart the s2s tunnel: 1"));
  EXPECT_FALSE(Logged("i restart the s2s tunnel: 2"));

  EXPECT_THAT(Watch("dddddd"), ElementsAre(150, 450, 750));
  EXPECT_THAT(Watch("uududd"), ElementsAre(750));
  EXPECT_THAT(Watch("rdsdd"), ElementsAre(300, 600));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
