#pragma once

#include "platform/base/unique_fd.h"
#include "utils/daemon_utils.h"

// The client's side of the local sockets: one connection for one request. Failures are thrown as
// TunvexException, at the latest after the packet protocol's time-outs.
namespace VOSK::Tunvex {

[[nodiscard]] vosk::UniqueFd ConnectTo(const char* path);
// Its two steps, for a caller that reports their failures in its own words. These throw nothing.
[[nodiscard]] vosk::UniqueFd CreateLocalSocket();
[[nodiscard]] bool ConnectLocalSocket(int fd, const char* path);

// For a command that gets no answer.
void SendPacket(const char* path, const PacketFormat& request);

// A server that closes without answering gives the command SOCKET_DATA_EOF.
template <class Packet>
[[nodiscard]] Packet ExchangePacket(const char* path, const Packet& request) {
  const vosk::UniqueFd server = ConnectTo(path);
  PacketFormat::WriteToSock(server.Get(), request);
  Packet answer;
  PacketFormat::ReadFromSock(server.Get(), answer);
  return answer;
}

}  // namespace VOSK::Tunvex
