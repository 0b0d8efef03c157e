#include "remotedesktop/host_lookup.h"

#include "remotedesktop/conn_info.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "support/traffic_control.h"

namespace VOSK::Tunvex {
namespace {

using namespace test;
using namespace std::string_literals;

Clock::TimePoint InFiveSeconds() { return Clock::Get().Steady() + std::chrono::seconds(5); }

class BlockedHosts : public testing::Test {
 protected:
  void SetUp() override {
    WriteText("/etc/hosts",
              "10.0.0.5 vault.lan alias.lan\n10.0.0.9 desk.lan\n::ffff:10.0.0.5 mapped.lan\n"
              "127.0.0.1 localhost\n");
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

// The rebuild's kicks look nothing up, and agree with the admission on every numeric target.
TEST_F(BlockedHosts, ANetworkBlocksEveryAddressInsideAndTheDeviceIsOneHost) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"0.0.0.0/0", "192.0.2.1", true},   {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},  {"10.0.0.0/24", "10.0.0.5", true},
      {"10.0.0.0/24", "167772165", true}, {"10.0.0.0/24", "10.0.1.5", false},
      {"10.0.0.5/32", "10.0.0.5", true},  {"10.0.0.5/32", "10.0.0.6", false},
      {"10.0.0.0/33", "10.0.0.5", false}, {"127.0.0.1", "0.0.0.0", true},
      {"127.0.0.1", "0", true},           {"127.0.0.1", "127.1.2.3", true},
      {"127.0.0.1", "::1", true},         {"127.0.0.1", "::", true},
      {"0.0.0.0", "127.0.0.1", true},     {"127.0.0.0/8", "0", true},
      {"0.0.0.0/8", "127.0.0.1", true},   {"127.0.0.1", "10.0.0.5", false},
      {"10.0.0.0/8", "0", false},
  };
  for (const auto& [entry, target, blocked] : cases) {
    EXPECT_EQ(IsBlocked(target, {entry}), blocked) << entry << " " << target;
    EXPECT_EQ(RemoteDesktopSignature({"sid", target, 22}).IsToOneOf({entry}), blocked)
        << entry << " " << target;
  }
  EXPECT_TRUE(IsBlocked("desk.lan", {"10.0.0.0/24"}));
  EXPECT_TRUE(IsBlocked("0", {"localhost"}));
  EXPECT_FALSE(IsBlocked("desk.lan", {"10.0.0.0/30"}));
}

// The admission decides as the rebuild's kicks do: see kBlockedTargets. Its first look, which
// resolves nothing, refuses nothing that the whole decision lets through.
TEST(DeviceTargets, AreRefusedAtAdmissionAsTheKicksRefuseThem) {
  BootNetwork();
  GiveTheDeviceMoreAddresses();
  for (const auto& [target, blocked, refused] : kBlockedTargets) {
    EXPECT_EQ(IsBlockedHost(target, {blocked}, InFiveSeconds()), refused)
        << target << " under " << blocked;
    EXPECT_TRUE(refused || !IsSpelledAsOneOf(target, {blocked})) << target;
  }
  // Read when the decision is made: an address that the device takes on is its own at once.
  EXPECT_FALSE(IsBlockedHost("192.168.5.1", {"127.0.0.1"}, InFiveSeconds()));
  Shell("ip address add 192.168.5.1/24 dev br0");
  EXPECT_TRUE(IsBlockedHost("192.168.5.1", {"127.0.0.1"}, InFiveSeconds()));
}

// guacd gets the address that the decision's own lookup found, in a form that it reads without a
// lookup; a host with an address that is blocked gets none.
TEST_F(BlockedHosts, GiveTheAddressThatTheirOneLookupFoundAndChecked) {
  WriteText("/etc/host.conf", "multi on\n");
  WriteText("/etc/hosts", "10.0.0.9 desk.lan two.lan\n10.0.0.5 two.lan\n127.0.0.1 localhost\n");
  const std::optional<std::string> none;
  const std::tuple<std::string, std::vector<std::string>, std::optional<std::string>> cases[] = {
      {"desk.lan", {}, "10.0.0.9"},
      {"DESK.lan", {"10.0.0.5"}, "10.0.0.9"},
      {"10.9", {}, "10.0.0.9"},
      {"0x0a000009", {"10.0.0.5"}, "10.0.0.9"},
      {"::ffff:10.0.0.9", {}, "10.0.0.9"},
      {"2001:db8::1", {"10.0.0.5"}, "2001:db8::1"},
      {"two.lan", {}, "10.0.0.5"},
      {"two.lan", {"10.0.0.5"}, none},
      {"two.lan", {"desk.lan"}, none},
      {"0x7f.1", {"127.0.0.1"}, none},
      {"localhost", {"0.0.0.0"}, none},
      {"unknown.lan", {}, none},
      {"desk.lan\0.evil"s, {}, none},
      {"", {}, none},
  };
  for (const auto& [host, blocked, sent] : cases) {
    EXPECT_EQ(CheckedAddress(host, blocked, InFiveSeconds()), sent) << host;
  }
}

// The resolver would take them for names, which a hosts file may hold.
TEST_F(BlockedHosts, ANetworkIsNeverAskedOfTheResolver) {
  WriteText("/etc/hosts", "192.0.2.1 10.0.0.0/24 10.0.0.0/33\n");
  EXPECT_FALSE(IsBlocked("192.0.2.1", {"10.0.0.0/24", "10.0.0.0/33"}));
}

// A resolver that takes queries and never answers.
TEST_F(BlockedHosts, ANameThatIsNotResolvedInTimeCountsAsBlocked) {
  const SilentNameServer silent;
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
