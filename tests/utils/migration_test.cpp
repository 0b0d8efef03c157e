#include "utils/migration.h"

#include "platform/base/text.h"
#include "support/matchers.h"
#include "support/pools.h"
#include "utils/migration_formats.h"
#include "utils/secret.h"
#include "utils/utils.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"
#include "vpn/pptp_server.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr char kOldDatabase[] = TUNVEX_OLD_PACKAGE "/target/var/log/voskvpnlog.db";
constexpr char kL2tpScript[] = TUNVEX_SCRIPTS "/xl2tpd.sh";
constexpr char kPptpScript[] = TUNVEX_SCRIPTS "/accel-pppd.sh";
constexpr char kOpenVPNScript[] = TUNVEX_SCRIPTS "/openvpn.sh";

void WriteOld(const std::string& name, const std::string& text) {
  WriteText(TUNVEX_OLD_PACKAGE "/etc/" + name, text);
}

void InstallOldServers() {
  WriteOld("voskvpn.conf",
           "runopenvpn=yes\nrunl2tpd=\"yes\"\nrunpptpd=yes\nopenvpn_push_route=yes\n"
           "ovpn_enable_ipv6=yes\nl2tp_custom_dns=yes\nppp_custom_dns=yes\n");
  WriteOld("openvpn/openvpn.conf",
           "server-ipv6 fd00:9::/64\nserver 10.9.0.0 255.255.0.0\nmax-clients 7\n"
           "port-share 127.0.0.1 80\nport 1195\nproto tcp6-server\ncomp-lzo\n");
  WriteOld("l2tp/xl2tpd.conf",
           "[global]\nforce userspace = yes\n[lns default]\nip range = 10.2.0.10-20\n");
  WriteOld("l2tp/options.xl2tpd", "require-pap\nmtu 1380\nms-dns 9.9.9.9\nms-dns 1.1.1.1\n");
  WriteOld("l2tp/ipsec.secrets.encrypt", "PSK \"" + EncryptSecret("old key").value() + "\"\n");
  WriteOld("l2tp/ipsec.conf", "conn l2tp\n\tsha2-truncbug=yes\n");
  WriteOld("pptp/accel-pppd.conf",
           "[modules]\nauth_pap\n[ppp]\nmtu=1360\n[pptp]\nmppe=require\n[dns]\ndns1=9.9.9.10\n"
           "[ip-pool]\ntunnel=10.3.0.1-5\n");
}

// Rows of (time, level, prtltype, user, event).
void WriteOldLog(const std::string& rows) {
  WriteText(kOldDatabase, "");
  Shell(
      vosk::Format("sqlite3 %s \"CREATE TABLE voskvpn_log_tb (time, level, prtltype, user, event); "
                   "INSERT INTO voskvpn_log_tb VALUES %s\"",
                   kOldDatabase, rows.c_str()));
}

std::string States() {
  const VPNConf state("Migration");
  return state.GetText("migrated") + " " + state.GetText("config") + state.GetText("permission") +
         state.GetText("db");
}

TEST(Migration, StartsTheThreeServersWithTheirOldSettings) {
  BootNetwork();
  const Daemon daemon(kDhcpSocket);
  InstallOldServers();
  WriteText("/etc/dhcpd/dhcpd-range.conf", "ppp200=10.2.0.0\nother=10.7.0.0\nppp300=10.3.0.0\n");
  // Debian has no accel-ppp. OpenVPN and xl2tpd start for real.
  ReplaceProgram(kPptpScript);

  Migration().AutoMigration(Migration::PART_CONFIG);

  const OpenVPNServer openvpn;
  EXPECT_TRUE(openvpn.enable && openvpn.compressed && openvpn.enable_ipv6);
  EXPECT_EQ(openvpn.ipv6_prefix, "fd00:9::");
  EXPECT_EQ(StoredPools()["2"]["details"], "10.9.0.0/24");
  EXPECT_THAT(ReadText(TUNVEX_ETC "/openvpn/openvpn.conf"),
              testing::AllOf(HasSubstr("\nmax-clients 7\n"), HasSubstr("route 192.168.1.0 ")));
  EXPECT_TRUE(Eventually([] { return Succeeds("ss -Hltnp 'sport = 1195' | grep openvpn"); }));
  EXPECT_THAT(Shell("ip -brief address show tun0"), HasSubstr("10.9.0.1/24"));

  const L2TPServer l2tp;
  EXPECT_TRUE(l2tp.enable && l2tp.sha2_truncbug && !l2tp.kernel_mode);
  EXPECT_EQ(std::tie(l2tp.ippool, l2tp.client_num, l2tp.auth_type, l2tp.mtu, l2tp.dns, l2tp.psk),
            std::tuple("vbr4", 11, 0, 1380, "9.9.9.9", "old key"));
  EXPECT_EQ(StoredPools()["4"]["details"], "10.2.0.9 - 10.2.0.20");
  EXPECT_THAT(l2tp.server_ip, StartsWith("10.2.0.1"));
  EXPECT_TRUE(Eventually([] { return Succeeds("ss -Hlunp 'sport = 1701' | grep xl2tpd"); }));

  const PPTPServer pptp;
  EXPECT_EQ(
      std::tie(pptp.ippool, pptp.client_num, pptp.auth_type, pptp.mppe_type, pptp.mtu, pptp.dns),
      std::tuple("vbr5", 5, 1, 2, 1360, "9.9.9.10"));
  EXPECT_TRUE(Logged("PPTP required MPPE of PAP logins: it takes MS-CHAPv2 logins instead"));
  EXPECT_THAT(pptp.server_ip, StartsWith("10.3.0."));
  EXPECT_THAT(CallsOf(kPptpScript), ElementsAre("start"));

  EXPECT_EQ(ReadText(kOldSettingsFile), "");
  EXPECT_EQ(ReadText("/etc/dhcpd/dhcpd-range.conf"), "other=10.7.0.0\n");
  EXPECT_EQ(States(), "yes 200");
}

TEST(Migration, AFailedPartEndsTheRunAndCanBeTriedAgain) {
  BootNetwork();
  InstallOldServers();
  for (const char* script : {kOpenVPNScript, kL2tpScript}) ReplaceProgram(script);
  ReplaceProgram(kPptpScript, "exit 1");
  EXPECT_THROW(Migration().AutoMigration(7), TunvexException);
  EXPECT_EQ(States(), "yes 100");

  ReplaceProgram(kPptpScript);
  Migration().AutoMigration(7);
  EXPECT_EQ(States(), "yes 222");
  EXPECT_EQ(L2TPServer().ippool, "vbr4");
  EXPECT_EQ(ListPools().size(), 6);
}

TEST(Migration, WhatIsMissingOrUnusableLeavesServersThatStillLoad) {
  BootNetwork();
  for (const char* script : {kOpenVPNScript, kL2tpScript, kPptpScript}) ReplaceProgram(script);
  WriteOld("voskvpn.conf", "runl2tpd=no\novpn_enable_ipv6=yes\n");
  WriteOld("l2tp/xl2tpd.conf", "ip range=192.168.1.10-20\n");
  WriteOld("l2tp/ipsec.secrets.encrypt", "PSK \"of another device\"\n");
  WriteOld("pptp/accel-pppd.conf", "tunnel=10.3.0\n");

  Migration().AutoMigration(Migration::PART_CONFIG);

  EXPECT_FALSE(OpenVPNServer().enable_ipv6);
  EXPECT_EQ(OpenVPNServer().server_ip, "10.8.0.0");
  EXPECT_EQ(L2TPServer().ippool, "vbr3");
  EXPECT_TRUE(Logged("DHCP range conflict with [br0]"));
  EXPECT_EQ(PPTPServer().ippool, "vbr3");
  EXPECT_EQ(PPTPServer().client_num, 20);
  EXPECT_TRUE(Logged("IPPOOL create failed."));
  for (const char* script : {kOpenVPNScript, kL2tpScript, kPptpScript}) {
    EXPECT_THAT(CallsOf(script), IsEmpty());
  }
}

TEST(Migration, GivesEachPersonTheirOldPermissions) {
  Shell(
      "for user in guest:x:1030 carol:x:1031 dave:x:1032 erin:x:1033 frank:x:1034; do "
      "echo $user:100::/:; done "
      ">>/etc/passwd");
  const auto allowed = [](const char* user) {
    std::string services;
    for (const TUNVEX_VPN_TYPE type :
         {TUNVEX_VPN_L2TP, TUNVEX_VPN_OPENVPN, TUNVEX_VPN_PPTP, TUNVEX_VPN_SSL}) {
      if (Utils::HasPriv(user, type, "192.0.2.7")) services += std::to_string(type);
    }
    return services;
  };
  // A file that cannot be read is not one without lines.
  Shell("mkdir -p " TUNVEX_OLD_PACKAGE "/etc/privilege");
  EXPECT_FAILS(Migration().PermissionMigration(), TunvexException, "");
  EXPECT_EQ(allowed("bob"), "");

  Shell("rmdir " TUNVEX_OLD_PACKAGE "/etc/privilege");
  WriteOld("privilege", "alice=2\ncarol=5\ndave=x\nerin=-1\nfrank=15\nadmin=7\ngone=7\n");
  Migration().AutoMigration(Migration::PART_PERMISSION | Migration::PART_DB);

  const std::pair<const char*, const char*> expected[] = {
      {"alice", "1"}, {"bob", "123"}, {"carol", "23"}, {"dave", ""}, {"erin", ""},
      {"frank", ""},  {"admin", ""},  {"guest", ""},   {"root", ""}, {"nobody", ""}};
  for (const auto& [user, services] : expected) EXPECT_EQ(allowed(user), services) << user;
  EXPECT_EQ(States(), "yes 022");
  EXPECT_FALSE(Exists(kOldDatabase));
}

TEST(Migration, PutsEachKindOfEventInItsLog) {
  WriteText(kOldDatabase, "");
  EXPECT_FAILS(Migration().VPNDBMigration(), DBException, "Failed to list service traffic");
  WriteOldLog(R"sql(
      (1, 0, 1, 'SYSTEM', 'Server was started.'),
      (2, 1, 9, 'SYSTEM', 'Server was stopped.'),
      (3, 0, 2, 'alice', 'Connected from [192.0.2.7] as [10.2.0.11].'),
      (4, 0, 2, 'gone', 'Connected from [192.0.2.8] as [10.2.0.12].'),
      (5, 0, 3, 'bob', 'Disconnected from [192.0.2.9] as [10.8.0.6].'),
      (6, 2, 1, 'bob', '[192.0.2.9] as [10.3.0.2] was kicked out.'),
      (7, 0, 2, 'SYSTEM', 'VPN network interface has been changed to eth1'),
      (8, 0, 0, 'admin', 'Log was cleared.'),
      (9, 0, -1, 'alice', 'It''s 100%s odd'),
      (10, 0, 1, 'alice', 'Connected from [192.0.2.7]'))sql");

  Migration().VPNDBMigration();

  const auto entries = [](const char* table, const char* type) {
    return Query(vosk::Format(
        "SELECT time, level, %s, name, message FROM %s JOIN account USING (aid) ORDER BY %s.rowid",
        type, table, table));
  };
  EXPECT_THAT(entries("user_log", "pid"),
              ElementsAre("3|0|1|alice|Connected from [192.0.2.7] as [10.2.0.11]",
                          "5|0|2|bob|Disconnected from [192.0.2.9] as [10.8.0.6]",
                          "6|2|3|bob|Connection from [192.0.2.9] has been terminated by admin",
                          "10|0|3|alice|Connected from [192.0.2.7] as []"));
  EXPECT_THAT(
      entries("admin_log", "alt_id"),
      ElementsAre(
          "1|0|4|admin|[PPTP] Start service", "2|1|4|admin|[All services] Stop service",
          "6|2|8|bob|Terminate the [PPTP] connection of user [bob] from [192.0.2.9]",
          "7|0|4|admin|[L2TP] Settings changed: [VPN network interface has been changed to eth1]",
          "8|0|7|admin|Clear traffic related logs", "8|0|7|admin|Clear user event related logs",
          "8|0|7|admin|Clear admin event related logs",
          "9|0|0|alice|Misc message: It's 100%s odd"));
  EXPECT_TRUE(Logged("Can not migration item [gone, Connected from [192.0.2.8]"));
  EXPECT_EQ(ParseOldEvent("Connected from [" + std::string(99, 'a') + "] as [b].").from.size(), 55);
}

TEST(Migration, StoresNoEventTwiceWhenRunAgain) {
  WriteOldLog(R"sql(
      (1, 0, 2, 'alice', 'Connected from [192.0.2.7] as [10.2.0.11].'),
      (2, 0, 0, 'admin', 'Log was cleared.'),
      (2, 0, 0, 'admin', 'Log was cleared.'),
      (3, 0, 1, 'bob', '[192.0.2.9] as [10.3.0.2] was kicked out.'),
      (4, 0, 2, 'alice', 'Disconnected from [192.0.2.7] as [10.2.0.11].'))sql");
  const auto entries = [] {
    return Query(
        "SELECT time, name, message FROM user_log JOIN account USING (aid) UNION ALL "
        "SELECT time, name, message FROM admin_log JOIN account USING (aid) ORDER BY 1, 3");
  };
  // The first run stores the user-log half of the kick-out, and fails to store its admin-log half.
  const std::string database = std::string("sqlite3 ") + kDatabaseFile;
  Shell(database +
        " \"CREATE TRIGGER fail BEFORE INSERT ON admin_log WHEN NEW.time = 3 "
        "BEGIN SELECT RAISE(ABORT, 'full'); END\"");
  Migration().AutoMigration(Migration::PART_DB);
  EXPECT_EQ(entries().size(), 9);

  Shell(database + " 'DROP TRIGGER fail'");
  for (int run = 0; run < 2; ++run) Migration().AutoMigration(Migration::PART_DB);
  EXPECT_THAT(
      entries(),
      ElementsAre("1|alice|Connected from [192.0.2.7] as [10.2.0.11]",
                  "2|admin|Clear admin event related logs",
                  "2|admin|Clear admin event related logs", "2|admin|Clear traffic related logs",
                  "2|admin|Clear traffic related logs", "2|admin|Clear user event related logs",
                  "2|admin|Clear user event related logs",
                  "3|bob|Connection from [192.0.2.9] has been terminated by admin",
                  "3|bob|Terminate the [PPTP] connection of user [bob] from [192.0.2.9]",
                  "4|alice|Disconnected from [192.0.2.7] as [10.2.0.11]"));
  EXPECT_EQ(States(), "yes 002");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
