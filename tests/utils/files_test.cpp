/*
 * Checks the code that locks, reads and replaces files which several processes share. The lock
 * tests come first: waiting, re-entry by one thread, and lock files that another user got to
 * before. The tests after them hold the line editors, the configuration classes and the JSON
 * functions to one rule: what is written must read back the same, and a write that fails must
 * leave the old file as it was. The last test checks which characters a setting may contain. A
 * fake clock lets waits of many seconds pass at once and lets a test act during a sleep.
 */
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "include/paths.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/config.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"
#include "utils/locker.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

TEST(Locker, WaitsForEveryHolderAndGivesUpAfterThirtySeconds) {
  FakeClock clock;
  Locker reader("/tmp/lock");
  Locker second_reader("/tmp/lock");
  Locker writer("/tmp/lock");
  reader.ShLock();
  second_reader.ShLock();
  // One reader is still left, so the writer must go on waiting.
  reader.UnLock();
  EXPECT_FAILS(writer.ExLock(), FileOperationException, "FileOperation error: flock");
  EXPECT_EQ(clock.Elapsed(), 30s);

  // Runs while the writer sleeps. The last reader lets go during the first sleep, so the lock
  // comes one second later, at 31.
  clock.on_sleep = [&] { second_reader.UnLock(); };
  EXPECT_EQ(writer.ExLock(), 0);
  EXPECT_EQ(clock.Elapsed(), 31s);
}

// A waiting writer has the file open that the path named when it began. Should the path name
// another file by the time the lock is free, the waiter must wait for that one's holder instead.
TEST(Locker, AWaiterLocksTheFileThatThePathNamesWhenItsTurnComes) {
  FakeClock clock;
  Locker first(kSettingsLock);
  first.ExLock();
  Locker waiting(kSettingsLock);
  std::optional<Locker> second;
  // The first sleep swaps the file and the second one frees the new lock, which makes two seconds.
  // A waiter content with the old file would be done after one.
  clock.on_sleep = [&] {
    if (second) return second->UnLock();
    // A new file at the path, held by another writer; then the first lets the old one go.
    EXPECT_EQ(unlink(kSettingsLock), 0);
    second.emplace(kSettingsLock);
    second->ExLock();
    first.UnLock();
  };
  EXPECT_EQ(waiting.ExLock(), 0);
  EXPECT_EQ(clock.Elapsed(), 2s) << "two held the lock at once";
  // With no action left during the sleeps, the clock simply runs on. The waiter still holds the
  // lock, so a third writer times out.
  clock.on_sleep = nullptr;
  EXPECT_FAILS(Locker(kSettingsLock).ExLock(), FileOperationException,
               "FileOperation error: flock");
}

// The locked operations of one object, shared by two threads. Only the thread that took the lock
// goes on without waiting; another one waits for the holder, and once both are done nobody claims
// the lock: a thread that comes later takes it afresh.
TEST(Locker, AnObjectsHoldIsReEnteredOnlyByTheThreadThatTookIt) {
  FakeClock clock;
  constexpr char kPath[] = "/tmp/lock";
  // Shared by both threads, as an object shares it among its locked operations.
  HoldDepth depth;
  // Tells whether the body ran. The exception for a lock that did not come in time counts as a no.
  const auto enters = [&] {
    bool entered = false;
    try {
      HoldExclusive(kPath, depth, [&] { entered = true; });
    } catch (const FileOperationException&) {
    }
    return entered;
  };
  HoldExclusive(kPath, depth, [&] {
    EXPECT_TRUE(enters());
    bool other_thread_entered = true;
    // Joining while the lock is held cannot hang, because the other thread gives up once the fake
    // time has passed.
    std::thread([&] { other_thread_entered = enters(); }).join();
    EXPECT_FALSE(other_thread_entered);
  });

  // The second thread waits while the first holds, and goes on once the first has let go.
  std::once_flag told;
  std::promise<void> waits_or_entered;
  const auto tell = [&] { std::call_once(told, [&] { waits_or_entered.set_value(); }); };
  std::promise<void> let_go;
  std::shared_future<void> first_let_go = let_go.get_future().share();
  // Runs in the second thread: it reports that this thread is waiting, then holds it there until
  // the first has let go.
  clock.on_sleep = [&] {
    tell();
    first_let_go.wait();
  };
  bool second_entered = false;
  std::thread second;
  HoldExclusive(kPath, depth, [&] {
    second = std::thread([&] {
      second_entered = enters();
      tell();
    });
    // Keeps the lock until the second thread is seen waiting. Should it enter wrongly, it tells as
    // well, so the test fails instead of hanging.
    waits_or_entered.get_future().wait();
  });
  // The hold has ended by this line, so the second thread finds the lock free when it wakes.
  let_go.set_value();
  second.join();
  EXPECT_TRUE(second_entered);
  clock.on_sleep = nullptr;
  // Takes the lock without the shared depth. If that depth still named a holder, the next call
  // would walk in without waiting.
  Locker other(kPath);
  other.ExLock();
  EXPECT_FALSE(enters()) << "a hold is claimed after both have let go";
}

TEST(Locker, RefusesANullPath) {
  EXPECT_FAILS(Locker(nullptr).ShLock(), InternalErrorException, "Parameter error: _szLockFile");
}

// Whatever alice leaves at a lock file's path, and holds where she can, costs no writer a wait. The
// package's own lie where she can leave nothing; others may lie where anyone can.
TEST(Locker, NobodyElseCanHoldOrPlantALockFile) {
  // The paths lie in different directories, some of them open to all users, so what alice can do
  // differs from path to path.
  constexpr const char* kLockFiles[] = {
      kSettingsLock, kObjectsLock, kSitesLock, kL2tpLock,       kPptpLock,
      kOpenVpnLock,  kSslVpnLock,  kTcLock,    "/tmp/any.lock", "/tmp/lock/any.lock"};
  // One state in which the writer may find the path. With held set, alice also keeps a lock on
  // whatever is there, if she can reach it.
  struct Plant {
    const char* what;
    const char* by_root;  // run before alice's part; $P is the path
    const char* by_alice;
    bool held;
  };
  // Taking a flock needs no more than an open descriptor, so a file that alice may merely read is
  // enough for her to hold it.
  constexpr Plant kPlants[] = {
      {"nothing", "", "", false},
      {"her own file", "", "touch $P", true},
      {"a file of root's that anyone can read", "touch $P; chmod 644 $P", "", true},
      {"a directory with a file in it", "", "mkdir $P && touch $P/x", true},
      {"a link", "", "ln -s /etc/planted $P", false},
      {"a pipe", "", "mkfifo $P", false},
      {"her own directory in place of /tmp/lock", "rm -rf /tmp/lock",
       "mkdir -m 777 /tmp/lock && touch $P", true},
      {"her link in place of /tmp/lock", "rm -rf /tmp/lock",
       "mkdir -m 777 /tmp/hers && ln -s /tmp/hers /tmp/lock && touch $P", true},
  };
  // Runs a command with alice's user id and without root's groups, so the permissions of the
  // directories apply to it.
  constexpr char kAsAlice[] = "setpriv --reuid=alice --regid=users --clear-groups ";

  FakeClock clock;
  for (const char* path : kLockFiles) {
    for (const Plant& plant : kPlants) {
      SCOPED_TRACE(std::string(path) + ", " + plant.what);
      const std::string set = std::string("P=") + path + "; ";
      // Starts from an empty path and a fresh /tmp/lock in every round. What root prepares runs
      // last, since two of the cases remove that directory again.
      Shell(set + "rm -rf $P /tmp/held /tmp/lock /tmp/hers; mkdir /tmp/lock; " + plant.by_root);
      // She can make nothing in root's directories, nor reach into the private one.
      if (*plant.by_alice != '\0' && !Succeeds(kAsAlice + ("sh -c '" + set + plant.by_alice + "'")))
        continue;
      std::optional<Process> holder;
      // Where she cannot even see the path there is nothing for her to hold.
      if (plant.held && Succeeds(kAsAlice + std::string("test -e ") + path)) {
        // The marker file is made by the command that flock starts, so it exists only once the
        // lock is taken. Waiting for it ensures that the writer really meets a held file.
        holder.emplace(kAsAlice +
                       ("flock " + std::string(path) + " sh -c 'touch /tmp/held; sleep 600'"));
        ASSERT_TRUE(Eventually([] { return Exists("/tmp/held"); }));
      }

      const auto start = clock.Elapsed();
      Locker writer(path);
      EXPECT_EQ(writer.ExLock(), 0);
      // No time on the fake clock means not a single sleep.
      EXPECT_EQ(clock.Elapsed(), start);
      // Whatever was planted, root's own empty file with mode 600 lies there now.
      EXPECT_EQ(Shell(set + "stat -c '%F %U %a' $P"), "regular empty file root 600");
      const std::string directory = Shell(set + "dirname $P");
      // The private directory is closed to others, and /tmp/lock can be written by root alone. The
      // remaining directory is /tmp, which must keep its usual mode with the sticky bit.
      EXPECT_EQ(Shell("stat -c '%U %a' " + directory), directory == kPrivateRunDirectory
                                                           ? "root 700"
                                                       : directory == "/tmp/lock" ? "root 755"
                                                                                  : "root 1777");
      // The planted link was not followed, or its target would have been created.
      EXPECT_FALSE(Exists("/etc/planted"));
      // Alice's process still runs, so the writer got its lock without waiting for hers to end.
      EXPECT_TRUE(!holder || holder->Running());
      // The lock is a real one: another writer has to wait for it.
      Locker second(path);
      // The first writer lets go during the first sleep, which is why the second one gets the lock
      // after exactly one second.
      clock.on_sleep = [&] { writer.UnLock(); };
      EXPECT_EQ(second.ExLock(), 0);
      EXPECT_EQ(clock.Elapsed(), start + 1s);
      clock.on_sleep = nullptr;
    }
  }
}

// Root processes that find a lock files' directory open to others at once each clear it away, and
// none may clear what another has made there since: every lock file stays where its path leads.
TEST(Locker, ProcessesThatFindTheDirectoryUnsafeAtOnceKeepEachOthersLockFiles) {
  constexpr int kProcesses = 8;
  for (const char* directory : {kPrivateRunDirectory, "/tmp/lock"}) {
    // The clash depends on timing, so it is tried in many rounds.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(directory) + ", round " + std::to_string(round));
      // The star also removes neighbours whose names begin with the directory's. Mode 777 then
      // makes the directory one that every process finds open to others.
      Shell(vosk::Format("rm -rf %s*; mkdir -m 777 %s", directory, directory));
      ASSERT_TRUE(InProcesses(kProcesses, [&](int i) {
        const std::string path = vosk::Format("%s/%d", directory, i);
        if (Locker(path.c_str()).ExLock() != 0) throw std::runtime_error("cannot lock " + path);
      }));
      // Each process leaves one file behind. A lower number means that one of them cleared away a
      // directory which another had already made anew.
      ASSERT_EQ(Shell(std::string("ls ") + directory + " | wc -l"), std::to_string(kProcesses));
    }
  }
}

TEST(FileUtils, ReadsAndEditsLines) {
  WriteText("/tmp/conf", "server 10.8.0.0 255.255.255.0\nportshare x\ncomp-lzo\nleft = a\n");
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "server", " "), "10.8.0.0 255.255.255.0");
  // A key matches as a whole word, so "portshare" does not answer for "port".
  EXPECT_FAILS(FileUtils::FileGetKeyValue("/tmp/conf", "port", " "), FileOperationException, "");
  // A key that stands alone has an empty value; a key that is absent is an error.
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "comp-lzo", " "), "");
  // The blanks around the separator are not part of the value.
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "left", "="), "a");
  EXPECT_FAILS(FileUtils::FileGetKeyValue("/tmp/conf", "lef", "="), FileOperationException, "");
  EXPECT_FAILS(FileUtils::FileGetLine("/tmp/conf", "mtu"), FileOperationException, "");
  EXPECT_TRUE(Logged("Failed to get line [mtu] in [/tmp/conf]"));

  // Lines, unlike keys, are matched by their beginning: "port" with a null text removes "portshare
  // x".
  FileUtils::FileSetLine("/tmp/conf", "port", nullptr);
  FileUtils::FileSetLine("/tmp/conf", "server", "server x");
  FileUtils::FileSetKeyValue("/tmp/conf", "left", "b", "%s=%s\n");
  // Without a line to go after, the text is added at the end.
  FileUtils::FileAddLine("/tmp/conf", nullptr, "last");
  // The section does not exist yet, so it is appended together with its first key.
  FileUtils::FileSetSection("/tmp/conf", "lns default", "local ip", "c");
  EXPECT_EQ(ReadText("/tmp/conf"), "server x\ncomp-lzo\nleft=b\nlast\n[lns default]\nlocal ip=c\n");
}

TEST(FileUtils, SetsTheValueAfterABlankSeparatorAndReadsOnlyWhatFits) {
  WriteText("/tmp/conf", "portshare x\nport 1194\ncomp-lzo\n");
  // The value changes in place, and "portshare" above it stays untouched.
  FileUtils::FileSetKeyValue("/tmp/conf", "port", "1195", " ");
  FileUtils::FileSetKeyValue("/tmp/conf", "mssfix", "1400", " ");
  // An empty value leaves the key alone on its line, with no separator behind it.
  FileUtils::FileSetKeyValue("/tmp/conf", "comp-lzo", "", " ");
  EXPECT_EQ(ReadText("/tmp/conf"), "portshare x\nport 1195\ncomp-lzo\nmssfix 1400\n");
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "mssfix", " "), "1400");
  // Each pair would read back differently or break the file: the leading blank is lost, the line
  // break adds a second setting, a key with a blank reads as a shorter one, and an empty key names
  // nothing.
  for (const auto& [key, value] :
       {std::pair{"port", " 1196"}, {"port", "1196\nup /x"}, {"my port", "1196"}, {"", "1196"}}) {
    EXPECT_FAILS(FileUtils::FileSetKeyValue("/tmp/conf", key, value, " "), FileOperationException,
                 "");
  }
  EXPECT_EQ(ReadText("/tmp/conf"), "portshare x\nport 1195\ncomp-lzo\nmssfix 1400\n");

  // As the daemons read them: any blank ends the word, and a line may end in CR LF.
  WriteText("/tmp/conf", "proto udp\r\nport\t1194\nlocal\r\n");
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "proto", " "), "udp");
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "port", " "), "1194");
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "local", " "), "");

  WriteText("/tmp/conf", "server " + std::string(99, 'x') + "\n");
  // Room for 99 characters and the terminating zero. A value of 100 is an error, not a shortened
  // result.
  char value[100];
  EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "server", value, sizeof value, " "), 1);
  EXPECT_EQ(value, std::string(99, 'x'));
  WriteText("/tmp/conf", "server " + std::string(100, 'x') + "\n");
  EXPECT_FAILS(FileUtils::FileGetKeyValue("/tmp/conf", "server", value, sizeof value, " "),
               FileOperationException, "");
  EXPECT_TRUE(Logged("Failed to get key [server] in [/tmp/conf]"));
}

// The format says how a line is written and the separator how it is read. Each case writes with
// one and reads with the other, so the two must agree on the same line.
TEST(FileUtils, SetsAKeyInTheLineFormatThatItsGetterReads) {
  struct Case {
    const char* format;
    const char* separator;
    const char* before;
    const char* after;
  };
  // An existing key is replaced and an absent one is added. A comment that mentions the key is not
  // the key, quotes around a value are dropped when reading, and a format without a line break
  // still ends its line.
  const Case cases[] = {
      {"%s=%s\n", "=", "portshare=x\nport=1194\n", "portshare=x\nport=1195\n"},
      {"%s=\"%s\"\n", "=", "port=\"1194\"\n", "port=\"1195\"\n"},
      {"\t%s=%s\n", "=", "", "\tport=1195\n"},
      {"%s %s\n", " ", "portshare x\nport 1194\n", "portshare x\nport 1195\n"},
      {"%s %s", " ", "# port\n", "# port\nport 1195\n"},
      {"%s\t%s\n", "\t", "port\t1194\n", "port\t1195\n"},
      {"%s: %s\n", ": ", "portshare: x\nport: 1194\n", "portshare: x\nport: 1195\n"},
      {"%s:%s\n", ":", "port:1194\n", "port:1195\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.format);
    WriteText("/tmp/conf", test.before);
    FileUtils::FileSetKeyValue("/tmp/conf", "port", "1195", test.format);
    EXPECT_EQ(ReadText("/tmp/conf"), test.after);
    EXPECT_EQ(FileUtils::FileGetKeyValue("/tmp/conf", "port", test.separator), "1195");
  }

  WriteText("/tmp/conf", "port 1194\n");
  // A usable format has the key, one separator and the value on a single line. These lack one of
  // them, take something other than two texts, double the separator, or add more after the value.
  // The section writer must refuse the same formats.
  for (const char* format :
       {"", "%s", "%s%s\n", "%d=%s\n", "%s %s %s\n", "%s \"%s\"\n", "\t%s %s\n", "%s=%s\n\n",
        "%s=%s\nx", "%s==%s\n", "%s = = %s\n", "%s=:%s\n"}) {
    SCOPED_TRACE(format);
    EXPECT_FAILS(FileUtils::FileSetKeyValue("/tmp/conf", "port", "1195", format),
                 FileOperationException, "");
    EXPECT_LT(VKLIBCFileSetSectionValue("/tmp/conf", "lns", "port", "1195", format), 0);
  }
  EXPECT_EQ(ReadText("/tmp/conf"), "port 1194\n");
}

TEST(FileUtils, LoadsOnlyWholeJson) {
  Json::Value value;
  EXPECT_FALSE(FileUtils::JsonFileLoad(value, "/tmp/json"));
  // The first text is cut off. The second is nested 100000 deep, which would exhaust the stack of
  // a parser that recurses without a limit.
  for (const std::string& damaged : {std::string("{\"a\":"), std::string(100000, '[')}) {
    WriteText("/tmp/json", damaged);
    EXPECT_FALSE(FileUtils::JsonFileLoad(value, "/tmp/json"));
  }
  ASSERT_TRUE(FileUtils::JsonFileDump(Json::Value("é"), "/tmp/json"));
  ASSERT_TRUE(FileUtils::JsonFileLoad(value, "/tmp/json"));
  EXPECT_EQ(value, "é");
  // The directory does not exist, so the temporary file beside the target cannot be opened.
  EXPECT_FALSE(FileUtils::JsonFileDump(value, "/tmp/none/json"));
  EXPECT_TRUE(Logged("Failed to open json file /tmp/none/json.tmp"));
}

TEST(Config, WritesTypedValuesAndReadsThemBack) {
  ConfigSection sections("/tmp/new/sections");
  // C++ prefers to convert a literal to bool rather than to std::string. The value must still come
  // out as text and not as "yes".
  sections.AddKeyValue("b", "text", "literal");
  sections.AddKeyValue("a", "flag", true);
  sections.AddKeyValue("a", "int", -5);
  // Written with six significant digits, so 1234567 comes back as 1.23457e+06.
  sections.AddKeyValue("a", "real", 1234567.0);
  // Asking for an absent key also creates it with an empty value, which is why "asked=" appears in
  // the file.
  EXPECT_EQ(sections.GetKeyValue("b", "asked"), "");
  ASSERT_EQ(sections.Write(), 0);
  EXPECT_EQ(ReadText("/tmp/new/sections"),
            "[a]\n\tflag=yes\n\tint=-5\n\treal=1.23457e+06\n[b]\n\tasked=\n\ttext=literal\n");
  EXPECT_EQ(ModeOf("/tmp/new/sections"), 0600);

  ConfigNoSection flat("/tmp/new/flat");
  EXPECT_EQ(flat.Read(), -1);
  flat.AddKeyValue("real", 2.0);
  ASSERT_EQ(flat.Write(), 0);
  flat.AddKeyValue("dropped", false);
  // Reading replaces what is in memory, so the entry that was never written is gone.
  ASSERT_EQ(flat.Read(), 0);
  EXPECT_THAT(flat.GetKeyValues(), testing::ElementsAre(testing::Pair("real", "2")));
}

// Reading trims a value and takes off its quotes, which only the flat file's style writes.
TEST(Config, WritesNoValueThatWouldReadBackOtherwise) {
  WriteText("/tmp/config/sections", "[a]\n\tk=old\n");
  for (const std::string value : {" lead", "trail ", "\"quoted\"", "two\nlines"}) {
    SCOPED_TRACE(value);
    ConfigSection sections("/tmp/config/sections");
    sections.AddKeyValue("a", "k", value);
    // This style writes values without quotes, so each of these would read back changed. The write
    // is refused, and the old file stays.
    EXPECT_EQ(sections.Write(), -1);
    EXPECT_EQ(ReadText("/tmp/config/sections"), "[a]\n\tk=old\n");

    ConfigNoSection flat("/tmp/config/flat");
    flat.AddKeyValue("k", value);
    // Quotes protect blanks and inner quotes but not a line break, which would still split the
    // entry.
    if (value.find('\n') != std::string::npos) {
      EXPECT_EQ(flat.Write(), -1);
      continue;
    }
    ASSERT_EQ(flat.Write(), 0);
    ConfigNoSection loaded("/tmp/config/flat");
    ASSERT_EQ(loaded.Read(), 0);
    EXPECT_EQ(loaded.GetKeyValue("k"), value);
  }
  EXPECT_TRUE(Logged("Failed to add section [a] in [/tmp/config/sections]"));
  // The refused writes left no temporary files behind.
  EXPECT_EQ(Shell("ls /tmp/config"), "flat\nsections");
}

TEST(Config, StopsAtAnEmptySection) {
  WriteText("/tmp/sections", "[a]\nk=v\n[empty]\n[c]\nk=v\n");
  ConfigSection sections("/tmp/sections");
  // The sections before the empty one are kept, and those after it are not read.
  EXPECT_EQ(sections.Read(), -1);
  EXPECT_TRUE(sections.Find("a"));
  EXPECT_FALSE(sections.Find("c"));
}

TEST(FullDisk, FailsEveryWriterAndKeepsTheOldFile) {
  const char* path = "/tmp/disk/file";
  // Far larger than the old content, so the JSON cannot fit into the space that the file already
  // has.
  const std::string large(20000, 'x');
  WriteText(path, "key=old\n");
  FillDisk("/tmp/disk");

  ConfigNoSection flat(path);
  flat.AddKeyValue("key", "new");
  EXPECT_EQ(flat.Write(), -1);
  ConfigSection sections(path);
  sections.AddKeyValue("section", "key", "new");
  EXPECT_EQ(sections.Write(), -1);
  EXPECT_FALSE(FileUtils::JsonFileDump(large, path));
  EXPECT_THROW(FileUtils::FileSetKeyValue(path, "key", "new", "%s=%s\n"), FileOperationException);
  // This function keeps the file itself instead of renaming a new one over it, so a failed write
  // could damage the old content directly.
  EXPECT_FAILS(Utils::WriteJsonDataToFile(path, large), TunvexException, "");

  EXPECT_EQ(ReadText(path), "key=old\n");
  // Unfinished temporary files would take up room on a disk that has none.
  EXPECT_EQ(Shell("ls /tmp/disk"), "file");
}

// A directory that takes new names but gives none up.
TEST(TemporaryFiles, ThatCannotBeRemovedAreNamedInTheLog) {
  // The append-only attribute lets new files appear but forbids renaming and removing them, so the
  // last step of a replacement fails and so does the cleanup after it.
  Shell("mkdir /tmp/kept && chattr +a /tmp/kept");
  ConfigSection sections("/tmp/kept/sections");
  sections.AddKeyValue("a", "k", "v");
  EXPECT_EQ(sections.Write(), -1);
  EXPECT_FALSE(FileUtils::JsonFileDump(Json::Value(1), "/tmp/kept/json"));
  // Both failures are logged, so the name of the file that was left behind can be found.
  EXPECT_TRUE(Logged("Failed to rename file from [/tmp/kept/sections.tmp."));
  EXPECT_TRUE(Logged("Failed to remove file [/tmp/kept/sections.tmp."));
  EXPECT_TRUE(Logged("Failed to remove file [/tmp/kept/json.tmp]"));
  EXPECT_FALSE(Exists("/tmp/kept/sections"));
}

TEST(JsonInPlace, KeepsTheFileThatOthersLock) {
  Json::Value value = "untouched";
  // Reading an absent file leaves the value alone but creates the file, as the next command relies
  // on.
  Utils::ReadJsonDataFromFile("/tmp/json", value);
  EXPECT_EQ(value, "untouched");
  const std::string inode = Shell("stat -c %i /tmp/json");

  Utils::WriteJsonDataToFile("/tmp/json", "a rather long text");
  // Much shorter than the text before it; the rest of that text must not remain in the file.
  Utils::WriteJsonDataToFile("/tmp/json", 1);
  EXPECT_EQ(ReadText("/tmp/json"), "1\n");
  // A lock belongs to the inode, not to the path. With a new inode, a process that holds the old
  // one would no longer keep others out.
  EXPECT_EQ(Shell("stat -c %i /tmp/json"), inode);
  EXPECT_FAILS(Utils::ReadJsonDataFromFile("/tmp/none/json", value), TunvexException,
               "FileOperation error: open lockfile");
}

TEST(Grammar, CarriesOnlyWhatStaysInItsPlace) {
  // The three columns go from loose to strict. A line may not contain a carriage return or a zero
  // byte or exceed the greatest length, quoted text also excludes the quote, and a word excludes
  // blanks too.
  const struct {
    std::string value;
    bool line, quoted, word;
  } cases[] = {
      {"vbr3", true, true, true},
      {"pä$$ w#rd", true, true, false},
      {"a\"b", true, false, false},
      {"a\rb", false, false, false},
      {{"a\0b", 3}, false, false, false},
      {std::string(kMaxSettingLength + 1, 'x'), false, false, false},
  };
  for (const auto& [value, line, quoted, word] : cases) {
    EXPECT_EQ(Fits(Grammar::kLine, value), line) << value;
    EXPECT_EQ(Fits(Grammar::kQuoted, value), quoted) << value;
    EXPECT_EQ(Fits(Grammar::kWord, value), word) << value;
  }
  EXPECT_THROW(RequireFits(Grammar::kQuoted, "psk", "hunter\"2"), InternalErrorException);
  // The value may be a password, so the refusal must not put it into the log.
  EXPECT_FALSE(Logged("hunter"));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
