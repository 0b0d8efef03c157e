#include "remotedesktop/host_lookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/base/unique_fd.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex {
namespace {

using namespace test;

Clock::TimePoint InFiveSeconds() { return Clock::Get().Steady() + std::chrono::seconds(5); }

class BlockedHosts : public testing::Test {
 protected:
  void SetUp() override {
    WriteText("/etc/hosts",
              "10.0.0.5 vault.lan alias.lan\n10.0.0.9 desk.lan\n::ffff:10.0.0.5 mapped.lan\n");
  }

  static bool IsBlocked(const std::string& host, const std::vector<std::string>& blocked) {
    return IsBlockedHost(host, blocked, InFiveSeconds());
  }
};

TEST_F(BlockedHosts, AreRefusedUnderEverySpellingAndByAddress) {
  for (const char* target :
       {"10.0.0.5", "vault.lan", "vault.lan.", "VAULT.Lan", "10.0.0.05", "10.5", "167772165",
        "0x0a000005", "012.0.0.5", "::ffff:10.0.0.5", "alias.lan", "mapped.lan"}) {
    EXPECT_TRUE(IsBlocked(target, {"10.0.0.5", "vault.lan", "nothing.lan"})) << target;
    EXPECT_TRUE(IsBlocked(target, {"vault.lan"})) << target;
  }
  EXPECT_TRUE(IsSpelledAsOneOf("Vault.LAN.", {"vault.lan"}));
  EXPECT_TRUE(IsSpelledAsOneOf("vault.lan", {"VAULT.lan."}));
  EXPECT_TRUE(IsSpelledAsOneOf("10.5", {"10.0.0.5"}));
  EXPECT_FALSE(IsSpelledAsOneOf("alias.lan", {"vault.lan"}));

  for (const char* target : {"desk.lan", "10.0.0.6", "10.0.0.5.1", "vault.lan..", "unknown.lan"}) {
    EXPECT_FALSE(IsBlocked(target, {"10.0.0.5", "vault.lan", "absent.lan"})) << target;
  }
  EXPECT_FALSE(IsBlocked("vault.lan", {}));
}

// A resolver that takes queries and never answers.
TEST_F(BlockedHosts, ANameThatIsNotResolvedInTimeCountsAsBlocked) {
  WriteText("/etc/nsswitch.conf", "hosts: files dns\n");
  WriteText("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  const vosk::UniqueFd silent(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address{AF_INET, htons(53), {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(bind(silent.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  FakeClock clock;
  clock.real_pause = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(IsBlockedHost("slow.example", {"10.0.0.5"}, InFiveSeconds()));
  EXPECT_TRUE(IsBlockedHost("desk.lan", {"slow.example"}, InFiveSeconds()));
  EXPECT_FALSE(IsBlockedHost("desk.lan", {"10.0.0.5"}, InFiveSeconds()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_GE(clock.Elapsed(), std::chrono::seconds(10));
  EXPECT_TRUE(Logged("Failed to resolve ip of [slow.example]"));
}

}  // namespace
}  // namespace VOSK::Tunvex
