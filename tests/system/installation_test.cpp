/*
 * Checks the state that installation leaves on a device: what a second installation must not
 * touch, which files other users may not read, and whether the database's name tables agree with
 * the code's. The first test takes its readings, installs again over the running system and
 * compares.
 */
#include "include/paths.h"
#include "support/device.h"
#include "support/matchers.h"
#include "utils/secret.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(Installation, AgainKeepsSettingsKeysAndData) {
  VPNConf l2tp("l2tp");
  l2tp.SetNumber("max_connections", 77);
  l2tp.Save();
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");
  // Decrypted again after the second installation, which works only if the key behind it was kept.
  const std::string secret = EncryptSecret("key").value();
  // Sorting fixes the order, so the checksum changes only if a key or certificate is replaced,
  // added or removed.
  const auto keys =
      "find /usr/vosk/etc /var/packages \\( -name '*.key' -o -name '*.crt' \\) | sort | xargs cat "
      "| cksum";
  const std::string keys_before = Shell(keys);
  // guacd's own directories, which root's 0755 ones are not.
  const auto guacd_files = "stat -c '%n %U %G %a' /var/lib/tunvex-guacd/*";
  const std::string guacd_files_before = Shell(guacd_files);
  EXPECT_EQ(guacd_files_before,
            "/var/lib/tunvex-guacd/drives tunvex-guacd tunvex-guacd 750\n"
            "/var/lib/tunvex-guacd/recordings tunvex-guacd tunvex-guacd 750");
  Shell(
      "setpriv --reuid=tunvex-guacd --regid=tunvex-guacd --clear-groups "
      "touch /var/lib/tunvex-guacd/recordings/session");
  // The same user must not be able to write one level up, which shows that the first touch
  // succeeded through the directory's own owner.
  EXPECT_FALSE(
      Succeeds("setpriv --reuid=tunvex-guacd --regid=tunvex-guacd --clear-groups "
               "touch /var/lib/session"));

  Shell("cp -R --preserve=mode $TUNVEX_BUILD/stage/. /; " TUNVEX_SCRIPTS "/postinst.sh");

  EXPECT_EQ(VPNConf("l2tp").GetNumber("max_connections"), 77);
  EXPECT_EQ(CntDbHelper::CountCnt({}), 1);
  EXPECT_EQ(DecryptSecret(secret), "key");
  EXPECT_EQ(Shell(keys), keys_before);
  EXPECT_EQ(Shell(guacd_files), guacd_files_before);
  EXPECT_EQ(Shell("stat -c %U /var/lib/tunvex-guacd/recordings/session"), "tunvex-guacd");
}

TEST(Installation, HidesSecretsAndRecordsFromOtherUsers) {
  AddConnection("alice", TUNVEX_VPN_L2TP, "10.0.0.1");
  // "/077" matches a file with any permission bit for group or others, so no output means that
  // none has one.
  EXPECT_EQ(Shell("find " TUNVEX_ETC " /usr/vosk/etc/private -type f -perm /077"), "");
  EXPECT_EQ(Shell("find /var/packages /usr/vosk -name '*.key' -perm /077"), "");
  EXPECT_EQ(ModeOf(TUNVEX_RUN), 0700);
}

// The code and the schema each hold a copy of these two tables.
TEST(Installation, GivesTheDatabaseTheLibrarysNames) {
  // The empty map passed in only selects the type, and CreateMap fills it. A std::map iterates by
  // name, which matches the queries' ORDER BY.
  const auto expected = []<class T>(std::map<std::string, T> table) {
    CreateMap(table);
    Lines rows;
    for (const auto& [name, value] : table) rows.push_back(name + "|" + std::to_string(value));
    return rows;
  };
  EXPECT_EQ(Query("SELECT name, pid FROM protocol ORDER BY name"),
            expected(std::map<std::string, TUNVEX_VPN_TYPE>()));
  EXPECT_EQ(Query("SELECT name, alt_id FROM admin_log_type ORDER BY name"),
            expected(std::map<std::string, TUNVEX_ADMIN_LOG_TYPE>()));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
