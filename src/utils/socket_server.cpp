/*
 * Serves many local clients from one thread by polling their sockets together with the listener.
 * Listen has to succeed first; each pass then serves the clients that are ready, drops the ended
 * ones and accepts at most one more. The client list has no lock, so only the serving thread may
 * touch it, and Interrupt acts on the listener alone.
 */
#include "utils/socket_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>

#include "platform/base/file.h"
#include "platform/base/text.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kBacklog = 10;
constexpr Clock::Duration kPauseAfterFailedAccept{100};

// The file takes its mode from the socket, so there is no moment at which others could connect.
bool BindPrivately(int fd, const char* path) {
  sockaddr_un address{AF_UNIX, {}};
  // bind fails on a path that exists, so the old file goes first.
  return vosk::CopyToBuffer(path, address.sun_path, sizeof address.sun_path) &&
         vosk::RemoveFile(path) && fchmod(fd, vosk::kPrivateFileMode) == 0 &&
         bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool SocketServer::Listen(const char* path) {
  vosk::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    TUNVEX_ERROR("Failed to open domain socket");
  } else if (!BindPrivately(fd.Get(), path)) {
    TUNVEX_ERROR("Failed to bind domain socket");
  } else if (listen(fd.Get(), kBacklog) != 0) {
    TUNVEX_ERROR("Failed to listen domain socket");
  } else {
    listener_ = std::move(fd);
  }
  return static_cast<bool>(listener_);
}

void SocketServer::ServeOnce() {
  std::vector<pollfd> watched;
  watched.reserve(clients_.size() + 1);
  // Entry i belongs to clients_[i], and the listener comes last.
  for (const vosk::UniqueFd& client : clients_) watched.push_back({client.Get(), POLLIN, 0});
  watched.push_back({listener_.Get(), POLLIN, 0});
  if (poll(watched.data(), watched.size(), -1) <= 0) return;

  for (size_t i = 0; i < clients_.size(); ++i) {
    // A hang-up or error counts as ready too. Ended clients are only reset here, since erasing
    // would shift the indexes.
    if (watched[i].revents != 0 && !ServeClient(clients_[i].Get())) clients_[i].Reset();
  }
  std::erase_if(clients_, [](const vosk::UniqueFd& client) { return !client; });
  // Equality, not a bit test: after Interrupt the listener reports POLLHUP too and is passed over.
  if (watched.back().revents == POLLIN) Accept();
}

void SocketServer::Serve() {
  for (;;) ServeOnce();
}

void SocketServer::Interrupt() { shutdown(listener_.Get(), SHUT_RDWR); }

void SocketServer::Accept() {
  vosk::UniqueFd client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (client) {
    clients_.push_back(std::move(client));
    return;
  }
  TUNVEX_ERROR("Fail to accept %d", errno);
  // Out of descriptors, the listener stays ready and the loop would spin.
  Clock::Get().Sleep(kPauseAfterFailedAccept);
}

}  // namespace VOSK::Tunvex
