#include <fcntl.h>

#include <chrono>
#include <csignal>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "platform/net/dhcp_server.h"
#include "support/device.h"
#include "support/matchers.h"
#include "utils/program.h"
#include "utils/secret.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::HasSubstr;

constexpr auto kLimit = std::chrono::seconds(5);

TEST(Programs, StartCleanAndGetTheirArgumentsUntouched) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(dup2(open("/dev/null", O_RDONLY), 77), 77);

  const std::string status = ReadProgram(kLimit, "/bin/cat", "/proc/self/status")->text;
  EXPECT_THAT(status, HasSubstr("SigBlk:\t0000000000000000"));
  EXPECT_THAT(status, testing::ContainsRegex("SigIgn:\t.{8}.0000000"));
  EXPECT_NE(RunProgram(kLimit, "/usr/bin/test", "-e", "/proc/self/fd/77"), 0);
  EXPECT_EQ(ReadProgram(kLimit, "/bin/echo", "$(id); *")->text, "$(id); *\n");
}

TEST(Programs, ReportHowTheyEnded) {
  EXPECT_EQ(RunProgram(kLimit, "/bin/sh", "-c", "exit 3"), 3);
  EXPECT_EQ(ReadProgram(kLimit, "/bin/sh", "-c", "kill -9 $$")->status, 128 + SIGKILL);
  EXPECT_LT(RunProgram(kLimit, "/no/such/program"), 0);
  EXPECT_FALSE(ReadProgram(kLimit, "/no/such/program"));
  EXPECT_FAILS(RunScript(kLimit, {"/bin/false", "start"}, "Failed to start it"),
               InternalErrorException, "");
  EXPECT_TRUE(Logged("Failed to start it"));
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One that outlives its limit fails within it, logged, and its whole process group goes with it:
// a script's children too. One that ends is not held up by a child that keeps its output open.
TEST(Programs, EndWithinTheirLimitWithTheirChildren) {
  constexpr auto kShort = std::chrono::milliseconds(500);
  // What a busy machine may add to starting and killing a process.
  constexpr double kMargin = 2;
  const char* const script = "sleep 60 & echo $! >/run/child; wait";
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "run");
    const double took = SecondsOf([&] {
      if (read) {
        EXPECT_FALSE(ReadProgram(kShort, "/bin/sh", "-c", script));
      } else {
        EXPECT_LT(RunProgram(kShort, "/bin/sh", "-c", script), 0);
      }
    });
    EXPECT_LT(took, 0.5 + kMargin);
    const std::string child = "/proc/" + Shell("cat /run/child") + "/stat";
    EXPECT_TRUE(Eventually([&] {
      const std::string stat = vosk::ReadFile(child).value_or("");
      return stat.empty() || vosk::Contains(stat, ") Z ");
    }));
  }
  EXPECT_TRUE(Logged("/bin/sh did not end within 500 ms: killed it and its process group"));
  EXPECT_FAILS(RunScript(kShort, {"/bin/sleep", "60"}, "Failed to sleep"), InternalErrorException,
               "");

  std::optional<ProgramOutput> output;
  EXPECT_LT(
      SecondsOf([&] { output = ReadProgram(kLimit, "/bin/sh", "-c", "echo out; sleep 3 &"); }),
      kMargin);
  EXPECT_EQ(output->text, "out\n");
  EXPECT_EQ(output->status, 0);
  // More than a pipe holds, so that the program must wait for the reader.
  EXPECT_EQ(ReadProgram(kLimit, "/usr/bin/head", "-c", "1000000", "/dev/zero")->text.size(),
            1000000);
}

// Within a request, once one program is cut off the others are not started, so that the request
// fails within one limit; the next request starts them again.
TEST(Programs, AfterOneIsCutOffTheRestOfItsRequestAreNotStarted) {
  constexpr auto kShort = std::chrono::milliseconds(300);
  {
    const vosk::ProgramRequest request;
    EXPECT_EQ(RunProgram(kLimit, "/bin/true"), 0);
    {
      const vosk::ProgramRequest inner;
      EXPECT_LT(RunProgram(kShort, "/bin/sleep", "60"), 0);
    }
    EXPECT_LT(SecondsOf([] { EXPECT_LT(RunProgram(kLimit, "/bin/sleep", "60"), 0); }), 1);
    EXPECT_FALSE(ReadProgram(kLimit, "/bin/echo", "late"));
  }
  EXPECT_TRUE(
      Logged("/bin/echo not started: /bin/sleep, which this request ran before, was cut off"));
  EXPECT_EQ(ReadProgram(kLimit, "/bin/echo", "next")->text, "next\n");
}

TEST(Secrets, OpenOnlyUnchangedAndUnderTheirKey) {
  const std::string stored = EncryptSecret("pass \"word\"").value();
  EXPECT_EQ(DecryptSecret(stored), "pass \"word\"");
  EXPECT_NE(EncryptSecret("pass \"word\""), stored);
  EXPECT_EQ(DecryptSecret(""), "");

  std::string tampered = stored;
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(DecryptSecret(tampered));
  EXPECT_FALSE(DecryptSecret("c2hvcnQ"));
  EXPECT_FALSE(EncryptSecret(std::string(1000, 'x')));

  Shell("head -c 32 /dev/urandom >/usr/vosk/etc/private/secret.key");
  EXPECT_FALSE(DecryptSecret(stored));
}

TEST(DhcpServer, ServesWhatWasSet) {
  BootNetwork();
  const auto lease = "ip netns exec lan busybox udhcpc -q -n -t 1 -T 2 -i eth0 -s /bin/true 2>&1";
  const vosk::net::DhcpServer server;
  vosk::net::DhcpServer::Conf4 conf = server.List4().at("br0");
  conf.range_start = conf.range_end = "192.168.1.42";
  conf.lease_time = 600;
  server.Set("br0", conf);
  server.Reload();
  EXPECT_THAT(Shell(lease), HasSubstr("192.168.1.42 obtained from 192.168.1.1, lease time 600"));

  EXPECT_THROW(server.Set("../br0", conf), std::runtime_error);
  conf.router += "\ndhcp-script=/bin/evil";
  EXPECT_THROW(server.Set("br0", conf), std::runtime_error);

  server.Delete("br0");
  server.Reload();
  EXPECT_FALSE(server.List4().contains("br0"));
  EXPECT_FALSE(Succeeds(lease));
}

// The firewall takes whatever this reads, so each text must mean to it what it means here.
TEST(Networks, AreReadAsIptablesReadsThemOrNotAtAll) {
  const struct {
    const char* text;
    std::optional<std::pair<const char*, int>> network;
  } cases[] = {
      {"10.0.0.5", {{"10.0.0.5", 32}}},
      {"10.0.0.0/24", {{"10.0.0.0", 24}}},
      {"0.0.0.0/0", {{"0.0.0.0", 0}}},
      {"10.0.0.5/32", {{"10.0.0.5", 32}}},
      {"10.0.0.0/-0", std::nullopt},
      {"10.0.0.0/+8", std::nullopt},
      {"10.0.0.0/08", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/ 8", std::nullopt},
      {"10.0.0.0/8\n", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"10.0.0.0/4294967304", std::nullopt},
      {"10.5/8", std::nullopt},
      {"host/8", std::nullopt},
      {"/8", std::nullopt},
  };
  for (const auto& [text, network] : cases) {
    const std::optional<vosk::IPv4Network> read = vosk::ParseIPv4Network(text);
    ASSERT_EQ(read.has_value(), network.has_value()) << text;
    if (!read) continue;
    EXPECT_EQ(read->address, vosk::ParseIPv4(network->first)) << text;
    EXPECT_EQ(read->prefix, network->second) << text;
  }

  const vosk::IPv4Network lan = *vosk::ParseIPv4Network("10.0.0.0/24");
  EXPECT_TRUE(lan.Contains(*vosk::ParseIPv4("10.0.0.255")));
  EXPECT_FALSE(lan.Contains(*vosk::ParseIPv4("10.0.1.0")));
  EXPECT_TRUE(vosk::ParseIPv4Network("0.0.0.0/0")->Contains(*vosk::ParseIPv4("192.0.2.7")));
}

// The group file and the service manager's records list every group they hold; a directory client
// may list none.
TEST(NameService, ListsEveryGroupOnlyWhenFilesAloneHoldThem) {
  const std::pair<const char*, bool> cases[] = {
      {"group: files\n", true},
      {"passwd: files sss\ngroup:\tfiles  # local\n", true},
      {"group: files [NOTFOUND=return]\n", true},
      {"group: files systemd\n", true},
      {"group: sss files\n", false},
      {"group: files [NOTFOUND=return] ldap\n", false},
      {"group: compat\n", false},
      {"# group: files\ngroup: files winbind\n", false},
      {"group:\n", false},
      {"passwd: files\n", false},
      {"", false},
  };
  for (const auto& [configuration, lists] : cases) {
    EXPECT_EQ(vosk::ListsEveryGroup(configuration), lists) << configuration;
  }
}

// However long each try of the command takes, the wait ends by the clock: the try under way when
// the bound passes is the last.
TEST(ShellHelpers, WaitUntilMeasuresItsBoundByTheClock) {
  constexpr char kShell[] = ". /usr/vosk/share/shell.sh; ";
  EXPECT_TRUE(Succeeds(std::string(kShell) + "wait_until 1 true"));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(Succeeds(std::string(kShell) + "wait_until 1 sh -c 'sleep 0.3; exit 1'"));
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, std::chrono::seconds(1));
  // The bound, one more try, and a margin for a busy machine.
  EXPECT_LT(took, std::chrono::milliseconds(1000 + 300 + 2000));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
