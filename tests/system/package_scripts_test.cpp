/*
 * Puts a program that exits at once in vpnportal's place and expects the start script to fail and
 * log it.
 */
#include "include/paths.h"
#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

TEST(PackageScripts, ReportADaemonThatEndsAtOnce) {
  ReplaceProgram(TUNVEX_TARGET "/bin/vpnportal", "exit 1");
  EXPECT_FALSE(Succeeds(TUNVEX_SCRIPTS "/vpnportal.sh start"));
  EXPECT_TRUE(Logged("vpnportal ends at once"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
