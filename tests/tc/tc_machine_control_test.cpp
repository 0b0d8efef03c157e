/*
 * Checks how the machine controller turns clients, marks and blocks into firewall rules, and how
 * it reads classes and interfaces back from the system. Some tests put a script in a tool's place
 * and compare the recorded calls or feed it chosen output; others boot the network and compare the
 * real rules before and after. A text parser is tested directly on a made-up class listing.
 */
#include "tc/tc_machine_control.h"

#include "support/matchers.h"
#include "support/traffic_control.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kIptables[] = "/sbin/iptables";

TEST(TcMachine, RunsItsFirewallCommandsInOrder) {
  // The first word of a call is --wait=3, so $2 is the next one: a call that goes on with -C
  // fails, as if the rule were not there, and the others succeed.
  ReplaceProgram(kIptables, "[ $2 != -C ]");
  TCMachineController machine;
  machine.AddTCIptableRule("10.2.0.5", 509, 510);
  // The mark comes as text here and is written in hexadecimal in the rule: 509 is 1fd and 510 is
  // 1fe. Deleting the download side leaves the forward rule alone.
  machine.DelTCIptableRule(VPN_TRAN_DOWNLOAD, "10.2.0.5", "510");
  machine.DelBlockIptableRule("10.2.0.5", "10.1.0.0/16");
  // A mark that is no number throws before iptables is run: the expected calls hold nothing for
  // it.
  EXPECT_THROW(machine.DelTCIptableRule(VPN_TRAN_UPLOAD, "10.2.0.5", "abc"), std::bad_cast);

  const std::string qos = " TUNVEX_QOS_POSTROUTING ";
  const std::string ecm = " 10.2.0.5/32 -j MARK --set-xmark 0x200000/0x200000";
  EXPECT_THAT(
      CallsOf(kIptables),
      ElementsAre(
          "--wait=3 -t mangle -A" + qos + "-s 10.2.0.5/32 -j CLASSIFY --set-class 1fd:0000",
          "--wait=3 -t mangle -A" + qos + "-d 10.2.0.5/32 -j CLASSIFY --set-class 1fe:0000",
          "--wait=3 -t mangle -A" + qos + "-s" + ecm, "--wait=3 -t mangle -A" + qos + "-d" + ecm,
          "--wait=3 -t filter -A TUNVEX_SERVER_FORWARD -s 10.2.0.5/32 -j VOSK_FORWARD_ACCEPT",
          "--wait=3 -t mangle -D" + qos + "-d 10.2.0.5/32 -j CLASSIFY --set-class 1fe:0000",
          "--wait=3 -t mangle -D" + qos + "-d" + ecm,
          "--wait=3 -D TUNVEX_BLOCK_FILTER_INPUT -s 10.2.0.5 -d 10.1.0.0/16 -j DROP",
          "--wait=3 -D TUNVEX_BLOCK_FILTER_FORWARD -s 10.2.0.5 -d 10.1.0.0/16 -j DROP"));

  // Now every call fails, and the deletion must both log the forward rule it could not remove and
  // throw.
  ReplaceProgram(kIptables, "exit 4");
  EXPECT_FAILS(machine.DelTCIptableRule(0, "10.2.0.5", "509"), InternalErrorException, "");
  EXPECT_TRUE(Logged("Can not del iptable forward accept"));
}

TEST(TcMachine, CreditsNoForeignBytesToAClass) {
  // Bytes that belong to no client's class go to 0: those before the first class line, those of
  // 1:5f, whose number is not decimal, and those of the fq_codel leaf, although it ends in 509
  // too. The count 5000000000 does not fit in 32 bits. After 1:510 the lines without a number are
  // passed over, and the last one gives 0.
  const ClassBytes expected = {{0, 1}, {509, 5000000000}, {0, 7}, {0, 8}, {510, 0}};
  EXPECT_EQ(ParseClassListing(" Sent 1 bytes\n"
                              "class htb 1:509 parent 1:502 leaf 8001: prio 2\n"
                              " Sent 5000000000 bytes 9 pkt (dropped 0)\n backlog 0b 0p\n\n"
                              "class htb 1:5f parent 1:1\n Sent 7 bytes\n"
                              "class fq_codel 8001:509 parent 8001:\n Sent 8 bytes\n"
                              "class htb 1:510\n Sent many\n Sent\n Sent 0"),
            expected);
}

TEST(TcMachine, TellsInterfacesApart) {
  // Only the first dongle is a network device, so usb0 is virtual and usb1 is not. The third file
  // has no DONGLE_TYPE: usb2 counts as an ordinary interface, and the missing key is logged.
  WriteText("/tmp/usbmodem.info.1", "DONGLE_TYPE=NET\nUSBNET_IFNAME=usb0\n");
  WriteText("/tmp/usbmodem.info.2", "DONGLE_TYPE=TTY\nUSBNET_IFNAME=usb1\n");
  WriteText("/tmp/usbmodem.info.3", "USBNET_IFNAME=usb2\n");
  const struct {
    const char* name;
    bool is_virtual;
    bool is_vpn;
  } cases[] = {{"eth0", false, false}, {"eth0.100", true, false}, {"ppp10", true, false},
               {"ppp100", true, true}, {"tap_sstp", true, true},  {"usb0", true, false},
               {"usb1", false, false}, {"usb2", false, false}};
  for (const auto& [name, is_virtual, is_vpn] : cases) {
    EXPECT_EQ(TCMachineController().IsVirtualIf(name), is_virtual) << name;
    EXPECT_EQ(TCMachineController().IsVPNIf(name), is_vpn) << name;
  }
  EXPECT_TRUE(Logged("GetLTEDongle Ifname fail: VKLIBCFileGetKeyValue failed[DONGLE_TYPE]"));
}

TEST(TcMachine, ListsOnlyUplinksThatCanCarryTraffic) {
  constexpr char kTool[] = "/usr/vosk/sbin/vosknetdtool";
  const auto uplinks = [] {
    Lines names;
    TCMachineController().GetWanAllIfs(names);
    return names;
  };
  BootNetwork();
  // Names may be split by commas or lines, with empty lines between; gone0 is dropped because no
  // such interface exists.
  ReplaceProgram(kTool, "echo br0,gone0; echo; echo eth0");
  EXPECT_THAT(uplinks(), ElementsAre("br0", "eth0"));
  // Without its port the bridge still exists but can carry nothing, so br0 leaves the list.
  Shell("ip link set lan0 nomaster");
  EXPECT_THAT(uplinks(), ElementsAre("eth0"));
  // A missing tool gives an empty list, not an exception.
  unlink(kTool);
  EXPECT_THAT(uplinks(), IsEmpty());
}

TEST(TcMachine, SettingUpTheFirewallAgainChangesNothing) {
  BootNetwork();
  // A client's rules are in place before the script runs again, so flushing or doubling the chains
  // would show in the listing.
  TCMachineController().AddTCIptableRule("10.2.0.5", 509, 510);
  const std::string listing = "iptables -S; iptables -t mangle -S";
  const std::string before = Shell(listing);
  Shell("/var/packages/TunvexServer/target/scripts/firewall.sh start");
  EXPECT_EQ(Shell(listing), before);
}

// What an address carries besides itself never reaches iptables-restore's input, where it could
// add words to a rule, or rules of its own.
TEST(TcMachine, ReplacesTheChainsWithNothingThatAnAddressCarries) {
  BootNetwork();
  TCMachineController machine;
  const ClientMarks client = {"10.2.0.5", 509, 510};
  const ClientBlock block = {"10.2.0.5", "10.1.0.0/16"};
  machine.ReplaceTCIptableRule({client});
  machine.ReplaceBlockIptableRule({block});
  // The rules of the good client and block alone, against which each round is compared.
  const Lines rules = FirewallRules();

  for (const std::string carried :
       {"10.2.0.6 -m comment --comment x", "10.2.0.6\n", "10.2.0.0/33",
        "10.2.0.6 -j ACCEPT\n-A TUNVEX_BLOCK_FILTER_INPUT -s 10.2.0.6"}) {
    SCOPED_TRACE(carried);
    // Emptied first, so that equal rules at the end prove that the good entries were installed
    // again and not just left over.
    machine.ReplaceTCIptableRule({});
    machine.ReplaceBlockIptableRule({});
    // Left out, and the others installed.
    EXPECT_NO_THROW(machine.ReplaceTCIptableRule({client, {carried, 511, 512}}));
    EXPECT_NO_THROW(machine.ReplaceBlockIptableRule({block, {"10.2.0.6", carried}}));
    // The odd text is tried in both places of a block, as the target above and as the client here.
    EXPECT_NO_THROW(machine.ReplaceBlockIptableRule({block, {carried, "10.1.0.0/16"}}));
    EXPECT_EQ(FirewallRules(), rules);
  }
  EXPECT_TRUE(Logged("Can not give [10.2.0.0/33] its iptable rules: it is no address"));
  EXPECT_TRUE(
      Logged("Can not block [10.2.0.0/33] for [10.2.0.6]: it is no IPv4 network, leave it out"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
