#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "include/paths.h"
#include "platform/base/text.h"
#include "support/matchers.h"
#include "support/ppp.h"
#include "support/traffic_control.h"
#include "utils/cnt_db_helper.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr char kKey[] = "a shared key";
constexpr char kClientFiles[] = "/run/client";
constexpr char kClientHost[] = "192.0.2.1";

// What the device's own pppd brings along, in stand-ins: a check of the users' passwords, and hooks
// that record each client and have tunvexd shape and count it.
void InstallPppAuthentication() {
  WriteText("/etc/ppp/chap-secrets", "alice tunvex-l2tp alice-secret *\n");
  const std::string hook = std::string(getenv("TUNVEX_BUILD")) + "/bin/device-ppp-hook";
  WriteText("/etc/ppp/ip-up.d/tunvex", "#!/bin/sh\n[ \"$PPP_IPPARAM\" != tunvex-l2tp ] || exec " +
                                           hook + " up \"$PEERNAME\" \"$PPP_REMOTE\" " +
                                           kClientHost + " \"$PPP_IFACE\"\n");
  WriteText("/etc/ppp/ip-down.d/tunvex", "#!/bin/sh\n[ \"$PPP_IPPARAM\" != tunvex-l2tp ] || exec " +
                                             hook + " down \"$PPP_REMOTE\"\n");
  Shell("chmod +x /etc/ppp/ip-up.d/tunvex /etc/ppp/ip-down.d/tunvex");
}

// Debian's Libreswan, xl2tpd and pppd on the host "wan", as a user's computer would run them: IPsec
// in transport mode around L2TP, and PPP inside. A plain client has no IPsec.
class L2tpClient {
 public:
  enum Kind { kOverIpsec, kPlain };

  L2tpClient(const std::string& user, const std::string& password, Kind kind = kOverIpsec) {
    const std::string pluto = Configure(user, password);
    if (kind == kOverIpsec) pluto_.emplace(pluto);
  }

  // The association in transport mode, without which the client's L2TP is not to leave it.
  [[nodiscard]] bool Associates() {
    return Eventually([] { return Succeeds(Whack("--listen >/dev/null 2>&1")); }) &&
           Succeeds(vosk::Format("ip netns exec wan /usr/libexec/ipsec/addconn --ctlsocket "
                                 "%s/pluto.ctl --config %s/ipsec.conf device",
                                 kClientFiles, kClientFiles)) &&
           Succeeds("timeout 60 " + Whack("--initiate --name device"));
  }

  void Dial() {
    xl2tpd_.emplace(
        vosk::Format("exec ip netns exec wan xl2tpd -D -c %1$s/xl2tpd.conf "
                     "-p %1$s/xl2tpd.pid -C %1$s/control >%1$s/xl2tpd.log 2>&1",
                     kClientFiles));
  }

  // Dials, and waits until the PPP link has an address and a route to the LAN.
  [[nodiscard]] bool Calls() {
    Dial();
    return Eventually([&] { return HasAddress(); }) &&
           Succeeds(On("ip route replace 192.168.1.0/24 dev ppp0"));
  }

  // Ends the call and the tunnel as a user's computer does when it disconnects. A client that
  // vanishes instead leaves the device its tunnel until that times out, and the device's kernel may
  // hand the next tunnel's PPP from the same address and port to that stale one.
  [[nodiscard]] bool HangsUp() const {
    Shell(vosk::Format("echo 'd device' >%s/control", kClientFiles));
    return Eventually(
        [] { return Shell(vosk::Format("ss -Huan dst %s:1701", kClientHost)).empty(); });
  }

  bool HasAddress() const {
    return Succeeds(On("ip -4 address show ppp0 2>/dev/null | grep -q inet"));
  }
  bool Up() { return Succeeds(On("ip link show ppp0 >/dev/null 2>&1")); }
  std::string On(const std::string& command) const { return "ip netns exec wan " + command; }
  bool Pings(const std::string& address) const {
    return Succeeds(On("ping -q -c 1 -w 5 -I ppp0 " + address));
  }
  std::string TunnelAddress() const {
    return Shell(On("ip -4 -o address show ppp0 | awk '{ print $4 }'"));
  }

 private:
  static std::string Whack(const std::string& arguments) {
    return vosk::Format("ip netns exec wan /usr/libexec/ipsec/whack --ctlsocket %s/pluto.ctl %s",
                        kClientFiles, arguments.c_str());
  }

  // Writes the client's files and gives the command that starts its IPsec daemon.
  static std::string Configure(const std::string& user, const std::string& password) {
    const std::string files = kClientFiles;
    Shell("rm -rf " + files);
    WriteText(files + "/ipsec.conf",
              "config setup\n    ikev1-policy=accept\n"
              "conn device\n    type=transport\n    authby=secret\n    ikev2=no\n"
              "    left=192.0.2.1\n    leftprotoport=17/1701\n"
              "    right=192.0.2.2\n    rightprotoport=17/1701\n    auto=add\n");
    WriteText(files + "/ipsec.secrets", vosk::Format("%%any %%any : PSK \"%s\"\n", kKey));
    WriteText(
        files + "/xl2tpd.conf",
        "[lac device]\nlns = 192.0.2.2\nautodial = yes\npppoptfile = " + files + "/options\n");
    WriteText(files + "/options", "name " + user + "\npassword " + password +
                                      "\nnoauth\nnoipdefault\nnodefaultroute\nrefuse-eap\n"
                                      "ipparam client\n");
    Shell("certutil -N --empty-password -d sql:" + files);
    return vosk::Format(
        "exec ip netns exec wan /usr/libexec/ipsec/pluto --nofork --config %1$s/ipsec.conf "
        "--rundir %1$s --nssdir %1$s --ipsecdir %1$s --secretsfile %1$s/ipsec.secrets "
        "--logfile %1$s/pluto.log",
        files.c_str());
  }

  std::optional<Process> pluto_;
  std::optional<Process> xl2tpd_;
};

// In kilobytes a second, as the limit counts them: headers included. The client's class is read
// twice while iperf3 runs: once it has carried a second's worth at the limit, which takes the run
// past its start and the class past its burst, and five seconds later.
double ShapedRate(const L2tpClient& client, VPNTranType direction, int limit) {
  const auto bytes = [&] {
    const auto [upload, download] = ShapedBytes("ppp100");
    return std::pair(std::chrono::steady_clock::now(),
                     direction == VPN_TRAN_UPLOAD ? upload : download);
  };
  const uint64_t earlier = bytes().second;
  const Process server("exec ip netns exec lan iperf3 --server --one-off >/dev/null");
  if (!Eventually([] { return Succeeds("ip netns exec lan ss -ltn | grep -q :5201"); }))
    throw std::runtime_error("iperf3 did not listen");
  const Process run(
      "exec " + client.On(vosk::Format("iperf3 --time 60 --length 4K --client %s %s >/dev/null",
                                       kLanHost, direction == VPN_TRAN_UPLOAD ? "" : "--reverse")));
  if (!Eventually([&] { return bytes().second > earlier + limit * 1000; }))
    throw std::runtime_error("the transfer did not get past the class's burst");
  const auto [start, before] = bytes();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto [end, after] = bytes();
  const double rate =
      (after - before) / 1000.0 / std::chrono::duration<double>(end - start).count();
  printf("%s: %.0f kB/s, headers included\n", direction == VPN_TRAN_UPLOAD ? "upload" : "download",
         rate);
  return rate;
}

// The real daemon, dnsmasq, xl2tpd, pppd and IPsec daemon, with the service switched on.
class L2tpOverIpsec : public testing::Test {
 protected:
  L2tpOverIpsec() {
    BootNetwork();
    InstallPppAuthentication();
    daemon.emplace(kTcSocket);
    Shell(std::string("device-enable-l2tp '") + kKey + "'");
  }

  std::optional<Daemon> daemon;
};

TEST_F(L2tpOverIpsec, CarriesAShapedAndCountedClientUntilItsKickButNoWrongPassword) {
  // The firewall keeps a call without IPsec from xl2tpd, as its retries show.
  {
    L2tpClient plain("alice", "alice-secret", L2tpClient::kPlain);
    plain.Dial();
    EXPECT_TRUE(Eventually([] { return PlainL2tpDropped() >= 3; }));
    EXPECT_FALSE(plain.Up());
    EXPECT_FALSE(Succeeds("pgrep -x pppd"));
  }

  constexpr int kLimit = 250;
  Limit({TUNVEX_UG_USER, "alice"}, kLimit);
  std::optional<L2tpClient> alice(std::in_place, "alice", "alice-secret");
  ASSERT_TRUE(alice->Associates());
  ASSERT_TRUE(alice->Calls());
  EXPECT_THAT(Shell("ip xfrm state"), AllOf(HasSubstr("proto esp"), HasSubstr("mode transport")));
  const std::string address = alice->TunnelAddress();
  EXPECT_THAT(address, StartsWith("10.0.0."));
  EXPECT_TRUE(alice->Pings(kLanHost));

  ASSERT_TRUE(Eventually([] { return CntDbHelper::ListOnline(TUNVEX_VPN_L2TP).size() == 1; }));
  const CntDbHelper::Conf record = CntDbHelper::ListOnline(TUNVEX_VPN_L2TP).at(0);
  EXPECT_EQ(record.username, "alice");
  EXPECT_EQ(record.signature, address);

  // tunvexd shapes the client once the hook has reported it.
  ASSERT_TRUE(Eventually([] { return HasUserClasses("ppp100"); }));
  for (const VPNTranType direction : {VPN_TRAN_DOWNLOAD, VPN_TRAN_UPLOAD}) {
    EXPECT_NEAR(ShapedRate(*alice, direction, kLimit), kLimit, 0.1 * kLimit)
        << "direction " << direction;
  }
  EXPECT_TRUE(StoredBytesReachTheKernels("ppp100"));
  // Both runs went through the device's end of the association.
  EXPECT_GT(
      std::stoull(Shell("ip -s xfrm state | awk '/[(]bytes[)]/ { sum += $1 } END { print sum }'")),
      5 * kLimit * 1000);

  L2TPServer().KickConnection(record);
  EXPECT_TRUE(Eventually([] { return !Succeeds("ip link show ppp100 >/dev/null 2>&1"); }));
  EXPECT_TRUE(Eventually([&] { return !alice->Up(); }));
  EXPECT_TRUE(Eventually([] { return CntDbHelper::ListOnline(TUNVEX_VPN_L2TP).empty(); }));
  EXPECT_EQ(Query("SELECT username, status FROM connectivity WHERE time_stop < 1e18"),
            Lines{"alice|0"});

  ASSERT_TRUE(alice->HangsUp());
  alice.emplace("alice", "not-alice-secret");
  ASSERT_TRUE(alice->Associates());
  alice->Dial();
  // Under emulation, the refusal has been seen to take more than 30 seconds.
  EXPECT_TRUE(Eventually([] { return Logged("Peer alice failed CHAP authentication"); },
                         std::chrono::seconds(90)))
      << Shell("grep -E 'pppd|xl2tpd' /var/log/messages | tail -40; cat /run/client/xl2tpd.log");
  EXPECT_FALSE(alice->HasAddress());
  EXPECT_EQ(Query("SELECT count(*) FROM connectivity"), Lines{"1"});
}

}  // namespace
}  // namespace VOSK::Tunvex::test
