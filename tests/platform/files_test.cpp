/*
 * Checks how configuration text is edited in place and how files are replaced: which line an edit
 * lands on, which edits are refused and what reaches the disk. LineFile works on text in memory,
 * and a refused edit shows when Save is called. The VKLIBC functions and ReplaceFile work on
 * paths, so their tests first set up files under /tmp.
 */
#include "platform/base/file.h"
#include "platform/base/line_file.h"
#include "platform/core/file.h"
#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using vosk::LineFile;
using vosk::Match;

TEST(LineFile, EditsOnlyWhatIsNamed) {
  LineFile file(
      "# left=comment\nconn a\n\tleftid=@me\n\tleft=old\n\n"
      "[one]\nkey = \"a=b\"\n\n[two]\nkey=2\nauth-user-pass x\nauth MD5\nauth again");
  EXPECT_EQ(file.Get("one", "key"), "a=b");
  EXPECT_EQ(file.Get("one", "left"), std::nullopt);

  // The key must match in full, so the comment and "leftid" are passed over, and the line keeps
  // its tab.
  file.Set("left", "new");
  file.SetInSection("one", "added", " x ", {.quoted = true});
  // A word match skips "auth-user-pass" and replaces the first "auth" line; "auth again" stays.
  file.SetLine("auth", Match::kWord, "auth SHA256");
  file.SetSection("three", {{"k", "v"}}, {.indent = "\t"});
  // Setting the section again replaces its lines, so k=v does not remain beside k=w.
  file.SetSection("three", {{"k", "w"}}, {.indent = "\t"});

  EXPECT_EQ(file.Get("one", "added"), " x ");
  EXPECT_EQ(file.Text(),
            "# left=comment\nconn a\n\tleftid=@me\n\tleft=new\n\n"
            "[one]\nkey = \"a=b\"\nadded=\" x \"\n\n"
            "[two]\nkey=2\nauth-user-pass x\nauth SHA256\nauth again\n[three]\n\tk=w\n");
}

TEST(LineFile, RefusesEditsThatWouldAddALineOrChangeAKey) {
  const std::function<void(LineFile&)> edits[] = {
      [](LineFile& file) { file.Set("key", "a\nup /bin/evil"); },
      [](LineFile& file) { file.Set("a=b", "c"); },
      [](LineFile& file) { file.AddLine("a\nb"); },
      [](LineFile& file) { file.SetLine("key", Match::kPrefix, "a\nb"); },
      [](LineFile& file) { file.SetInSection("s]\n[t", "k", "v"); },
      [](LineFile& file) {
        file.SetSection("s", {{"[k]", "v"}});
      },
  };
  WriteText("/tmp/file", "key=1\n");
  // Each edit gets a freshly loaded file, so an earlier refusal cannot be what makes its save
  // fail.
  for (const auto& edit : edits) {
    LineFile file = LineFile::Load("/tmp/file").value();
    edit(file);
    EXPECT_FALSE(file.Save("/tmp/file"));
  }
  EXPECT_EQ(ReadText("/tmp/file"), "key=1\n");
}

TEST(PlatformFiles, TellMissingFromFailed) {
  WriteText("/tmp/file", "[s]\nkey=longer than the buffer\n");
  VKLIBSZHASH hash;
  VKLIBSZHASH* pairs = &hash;
  char text[8];
  // A line or section that is not there gives 0, but a missing key gives a negative result, as do
  // a value too long for the 8 bytes and a missing file.
  EXPECT_EQ(VKLIBCFileGetLine("/tmp/file", "none", text, sizeof text, VKLIB_LINE_PREFIX), 0);
  EXPECT_EQ(VKLIBCFileGetSection("/tmp/file", "none", &pairs), 0);
  EXPECT_LT(VKLIBCFileGetKeyValue("/tmp/file", "none", text, sizeof text), 0);
  EXPECT_LT(VKLIBCFileGetKeyValue("/tmp/file", "key", text, sizeof text), 0);
  EXPECT_LT(VKLIBCFileGetSection("/tmp/none", "s", &pairs), 0);

  EXPECT_EQ(VKLIBCFileAddSection("/tmp/file", "s", pairs, "%s=%s\n"), 0);
  EXPECT_EQ(ReadText("/tmp/file"), "[s]\nkey=longer than the buffer\n");
}

TEST(ReplaceFile, KeepsTheModeAndFollowsNoLink) {
  Shell("cd /tmp; echo old >kept; chmod 640 kept; echo victim >victim; ln -s victim link");
  ASSERT_TRUE(vosk::ReplaceFile("/tmp/kept", "new"));
  ASSERT_TRUE(vosk::ReplaceFile("/tmp/link", "new"));
  EXPECT_EQ(ModeOf("/tmp/kept"), 0640);
  // The link itself gives way to a new file with mode 0600, while an existing regular file keeps
  // its 0640.
  EXPECT_EQ(ModeOf("/tmp/link"), 0600);

  Shell("ln -s victim /tmp/marker");
  EXPECT_LT(VKLIBCFileTouch("/tmp/marker"), 0);
  EXPECT_EQ(ReadText("/tmp/victim"), "victim\n");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
