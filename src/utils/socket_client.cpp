/*
 * Connects to a local server's socket and sends it a packet, with ConnectTo turning a failure of
 * either non-throwing step into an exception.
 */
#include "utils/socket_client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include "include/exception.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {

vosk::UniqueFd CreateLocalSocket() {
  return vosk::UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool ConnectLocalSocket(int fd, const char* path) {
  // Connecting waits while the server's backlog is full, which a stuck server's stays.
  const timeval patience{PacketFormat::kReadTimeout.count(), 0};
  // On Linux this bounds connect as well as later sends, so it has to be set before connecting.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);

  sockaddr_un address{AF_UNIX, {}};
  // A null path stops here, and a connect that a signal interrupts is tried again.
  return path != nullptr && vosk::CopyToBuffer(path, address.sun_path, sizeof address.sun_path) &&
         TEMP_FAILURE_RETRY(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) ==
             0;
}

vosk::UniqueFd ConnectTo(const char* path) {
  vosk::UniqueFd fd = CreateLocalSocket();
  if (!fd) throw TunvexException("Failed to create domain socket.");
  if (!ConnectLocalSocket(fd.Get(), path))
    throw TunvexException("Failed to connect domain socket.");
  return fd;
}

void SendPacket(const char* path, const PacketFormat& request) {
  // The temporary descriptor lives to the end of the statement, so the socket stays open
  // throughout the write.
  PacketFormat::WriteToSock(ConnectTo(path).Get(), request);
}

}  // namespace VOSK::Tunvex
