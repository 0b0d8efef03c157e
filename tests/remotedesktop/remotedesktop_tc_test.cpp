#include "remotedesktop/remotedesktop_tc.h"

#include <sys/socket.h>

#include "include/paths.h"
#include "platform/base/unique_fd.h"
#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex {
namespace {

using namespace test;

TEST(RemoteDesktopTC, SetsAndChecksTheMarksThatTheToolGives) {
  ReplaceProgram(kPackageTool, R"(printf ' 12\n42abc\n+7\n'; exit 3)");
  RemoteDesktopTC marks;
  marks.GetMarkInfo("alice", "sid", "desk", 3389);
  EXPECT_EQ(CallsOf(kPackageTool), Lines{"-t -m alice sid[desk]:3389 tunvex-rdp"});
  EXPECT_EQ(std::tie(marks.sockopt, marks.upload_mark, marks.download_mark), std::tuple(12, 42, 7));

  const vosk::UniqueFd guacd(socket(AF_INET, SOCK_STREAM, 0));
  const vosk::UniqueFd browser(socket(AF_INET, SOCK_STREAM, 0));
  marks.MarkUploadMark(guacd.Get());
  EXPECT_FALSE(marks.CheckSocketMark(guacd.Get(), browser.Get()));
  marks.MarkDownloadMark(browser.Get());
  EXPECT_TRUE(marks.CheckSocketMark(guacd.Get(), browser.Get()));
  EXPECT_FALSE(marks.CheckSocketMark(browser.Get(), browser.Get()));

  EXPECT_FAILS(marks.MarkUploadMark(-1), RemoteDesktopException, "Mark upload mark failed!");
  EXPECT_FAILS(marks.CheckSocketMark(-1, browser.Get()), RemoteDesktopException,
               "Get upload mark failed.");
}

TEST(RemoteDesktopTC, FailsWithoutThreeLinesFromTheTool) {
  RemoteDesktopTC marks;
  ReplaceProgram(kPackageTool, R"(printf '12\n42\n')");
  EXPECT_THROW(marks.GetMarkInfo("alice", "sid", "desk", 3389), RemoteDesktopException);
  unlink(kPackageTool);
  EXPECT_FAILS(marks.GetMarkInfo("alice", "sid", "desk", 3389), RemoteDesktopException,
               "Can not execute tool to read mark info!");
}

}  // namespace
}  // namespace VOSK::Tunvex
