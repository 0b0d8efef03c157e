// The remote-desktop gateway. Stays in the foreground; SIGTERM closes every session and ends it.

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "remotedesktop/conn_info.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/clock.h"
#include "utils/cnt_db_helper.h"
#include "utils/socket_server.h"

namespace VOSK::Tunvex {
namespace {

class CommandServer : public PacketServer<RdpPacket> {
 public:
  explicit CommandServer(RemoteDesktop& gateway) : gateway_(gateway) {}

  ~CommandServer() override {
    if (!thread_.joinable()) return;
    stopping_ = true;
    Interrupt();
    thread_.join();
    if (!vosk::RemoveFile(kRemoteDesktopSocket)) TUNVEX_ERROR("Failed to remove the socket: %m");
  }

  [[nodiscard]] bool Start() {
    if (!Listen(kRemoteDesktopSocket)) return false;
    thread_ = std::thread([this] {
      while (!stopping_) ServeOnce();
    });
    return true;
  }

 private:
  bool Handle(int client, const RdpPacket& request) override {
    switch (request.command) {
      case RDP_KICK_CONNECTION: {
        const auto target = RemoteDesktopSignature::Parse(request.signature);
        gateway_.KickConnection(request.username, target.hostname, target.port);
        return true;
      }
      case RDP_USER_LOGOUT:
        gateway_.UserLogout(request.session_id);
        return true;
      case RDP_MARK_CHECK: {
        const auto asker = std::make_shared<vosk::UniqueFd>(fcntl(client, F_DUPFD_CLOEXEC, 0));
        InBackground([this, asker] { AnswerMarkCheck(asker->Get()); });
        return true;
      }
      case RDP_REBUILD_MARK:
        InBackground([this] { gateway_.RebuildMark(); });
        return true;
      default:
        return false;
    }
  }

  void HandleError(int /*client*/, const RdpPacket& request, const char* reason) override {
    TUNVEX_ERROR("Failed to serve command %u: %s", request.command, reason);
  }

  // Marks that cannot be read are not known to be in place.
  void AnswerMarkCheck(int client) {
    RdpPacket answer;
    answer.command = RDP_MARK_CHECK_RESULT;
    try {
      answer.mark = gateway_.CheckMark() ? 1 : 0;
    } catch (const RemoteDesktopException& error) {
      TUNVEX_ERROR("Failed to check the marks: %s", error.what());
    }
    PacketFormat::WriteToSock(client, answer);
  }

  // The work on marks runs a program for every session, and a kick must not wait behind it.
  void InBackground(std::function<void()> work) {
    mark_worker_.AddJob([work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& error) {
        TUNVEX_ERROR("Failed to serve a mark command: %s", error.what());
      }
    });
  }

  RemoteDesktop& gateway_;
  ThreadPool mark_worker_{1};
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

sigset_t SetOf(std::initializer_list<int> numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : numbers) sigaddset(&set, number);
  return set;
}

void ServeUntilTerminated(RemoteDesktop& gateway) {
  gateway.CreateThreadPool();
  std::thread service(&RemoteDesktop::RunWebsocketServer, &gateway);
  std::atomic<bool> stopping = false;
  std::thread watch([&] {
    while (!stopping) {
      Clock::Get().Sleep(std::chrono::seconds(1));
      gateway.CloseSilentSessions();
    }
  });

  const sigset_t awaited = SetOf({SIGTERM});
  int number = 0;
  sigwait(&awaited, &number);

  stopping = true;
  watch.join();
  gateway.StopWebsocketServer();
  service.join();
  gateway.DelThreadPool();
}

int Run() {
  // Every thread inherits this mask.
  const sigset_t blocked = SetOf({SIGTERM, SIGHUP, SIGPIPE});
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  // The port comes first: a second gateway fails there, before it takes anything of the first's.
  RemoteDesktop& gateway = RemoteDesktop::GetRemoteDesktop();
  gateway.ConfigWebsocketServer();
  // The rows of a gateway that was killed.
  CntDbHelper::CheckAbnormalCnt(kRemoteDesktopService);

  CommandServer commands(gateway);
  if (!commands.Start()) return EXIT_FAILURE;
  ServeUntilTerminated(gateway);
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace VOSK::Tunvex

int main() {
  try {
    return VOSK::Tunvex::Run();
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to start the gateway: %s", error.what());
    return EXIT_FAILURE;
  }
}
