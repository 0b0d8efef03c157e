#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "daemon/daemon_boot.h"
#include "daemon/daemon_dhcp.h"
#include "daemon/daemon_hook.h"
#include "daemon/daemon_s2s.h"
#include "daemon/daemon_tc.h"
#include "include/log.h"
#include "utils/thread_pool.h"

namespace VOSK::Tunvex {
namespace {

using ThreadBody = void (*)();

// In the order in which they start.
constexpr std::initializer_list<ThreadBody> kThreads = {
    TcSamplingTimerThread, ReportSamplingThread, TcCheckThread,     TcServerThread,
    DhcpServerWatchThread, LeaseRenewThread,     LeaseServerThread, HookServerThread,
    S2sWatchdogThread,     BootRecordsThread};

void PrintUsage(const char* program) {
  printf("\nDaemon program of the VoskTunvex package.\n\n");
  printf("Usage: %s [options]\n\n", basename(program));
  printf("Valid options are:\n");
  printf("-%c, --%-18s%s\n\n", 'H', "help", "display this message");
}

// True for an empty command line. Anything else earns the usage, after a complaint if it is wrong.
bool ShouldRun(int argc, char** argv) {
  constexpr option kOptions[] = {{"help", no_argument, nullptr, 'H'}, {}};
  const int first_option = getopt_long(argc, argv, "H", kOptions, nullptr);
  if (first_option == -1 && optind >= argc) return true;

  if (first_option == -1) {
    printf("Wrong parameters: redundent option(s): ");
    for (int i = optind; i < argc; ++i) printf("%s ", argv[i]);
    printf("\n");
    TUNVEX_ERROR("Wrong parameters: redundent option(s)");
  } else if (first_option != 'H') {
    printf("Wrong parameters: option unkonwn or incomplete\n");
    TUNVEX_ERROR("Wrong parameters: option unkonwn or incomplete");
  }
  PrintUsage(argv[0]);
  return false;
}

// The threads are in the middle of their work, so no destructor may run under them. Nothing is
// lost: files are replaced atomically, and the database has its journal.
void OnSignal(int number) {
  if (number == SIGTERM) _exit(0);
}

[[noreturn]] void Run() {
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);

  // The threads inherit this mask, so only the main thread takes a signal.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int number : {SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&blocked, number);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  for (const ThreadBody body : kThreads) StartDetachedThread(body);
  for (;;) sigsuspend(&previous);
}

}  // namespace
}  // namespace VOSK::Tunvex

int main(int argc, char** argv) {
  if (VOSK::Tunvex::ShouldRun(argc, argv)) VOSK::Tunvex::Run();
  return 0;
}
