#include "support/device.h"
#include "support/matchers.h"
#include "utils/json.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Interfaces, FollowTheDefaultRoutes) {
  BootNetwork();
  Shell(R"(printf '[ppp0]\nrole=pppoe\nnumber=1\n' >>/usr/vosk/etc/network.conf
    ip link add ppp0 up type bridge
    ip address add 198.51.100.2/30 dev ppp0
    ip route add default dev ppp0 metric 10)");
  Json::Value uplinks;
  Utils::EnumInterface(uplinks);
  EXPECT_EQ(uplinks, ParseJson(R"([
    {"interface_name": "eth0", "ip": "192.0.2.2", "mask": "255.255.255.0", "is_default_iface": true},
    {"interface_name": "ppp0", "ip": "198.51.100.2", "mask": "255.255.255.252", "is_default_iface": false}])"));

  Shell("ip route replace default nexthop dev ppp0 nexthop via 192.0.2.1");
  EXPECT_EQ(Utils::GetIPv4DefaultIf(), "ppp0");
  Shell("ip route flush exact 0/0");
  EXPECT_FAILS(Utils::GetIPv4DefaultIf(), InternalErrorException,
               "No interface name in connection status");
}

TEST(Interfaces, ConflictOnlyWhenTheyAreTheDevicesOwn) {
  BootNetwork();
  std::string name;
  EXPECT_FALSE(Utils::CheckCIDRConflict("172.21.0.0", "255.255.255.0", name));
  EXPECT_TRUE(Utils::CheckCIDRConflict("192.168.77.0", "255.255.0.0", name));
  EXPECT_EQ(name, "br0");
}

TEST(ResolveIP, NeedsAnIPv4Record) {
  WriteText("/etc/hosts", "2001:db8::1 six\n192.0.2.9 four\n");
  std::string ip;
  EXPECT_FALSE(Utils::ResolveIP("six", ip));
  EXPECT_FALSE(Utils::ResolveIP("none", ip));
  EXPECT_TRUE(Utils::ResolveIP("four", ip));
  EXPECT_EQ(ip, "192.0.2.9");
}

TEST(ParserIfconfigPPP, MatchesTheWholeAddressOfAPppLink) {
  Shell(
      R"(link() { ip tuntap add $1 mode tun; ip address add 10.0.0.254 peer $2 dev $1; ip link set $1 up; }
    link ppp100 10.0.0.10; link ppp101 10.0.0.1; link tun0 10.0.0.2)");
  EXPECT_EQ(Utils::ParserIfconfigPPP("10.0.0.1"), "ppp101");
  EXPECT_EQ(Utils::ParserIfconfigPPP("10.0.0.10"), "ppp100");
  EXPECT_EQ(Utils::ParserIfconfigPPP("10.0.0.2"), "");
  EXPECT_EQ(Utils::ParserIfconfigPPP(""), "");

  const char* busybox =
      "ppp7  Link encap:Point-to-Point\n  inet addr:10.0.0.254  P-t-P:10.0.0.1  "
      "Mask:255.255.255.255\n";
  EXPECT_EQ(Utils::FindPPPInterface(busybox, "10.0.0.1"), "ppp7");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
