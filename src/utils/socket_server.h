#pragma once

#include <vector>

#include "include/log.h"
#include "platform/base/unique_fd.h"
#include "utils/daemon_utils.h"

namespace VOSK::Tunvex {

// The loop behind every local socket: one thread, any number of clients, one request at a time.
class SocketServer {
 public:
  virtual ~SocketServer() = default;

  // Takes the place of a stale socket file. Only root can connect. Logs and is false on failure.
  [[nodiscard]] bool Listen(const char* path);
  // Waits until something is ready, then serves one request of each client that has one.
  void ServeOnce();
  [[noreturn]] void Serve();
  // From any thread: takes no more clients, and ServeOnce no longer waits.
  void Interrupt();

 private:
  // False ends the client's connection.
  virtual bool ServeClient(int client) = 0;
  void Accept();

  vosk::UniqueFd listener_;
  std::vector<vosk::UniqueFd> clients_;
};

// A server of one packet class. Whatever a request throws, only that client is lost.
template <class Packet>
class PacketServer : public SocketServer {
 private:
  // Carries the request out and writes its answer, if it has one. False for a command that this
  // server does not know, whose client gets no answer and stays connected.
  virtual bool Handle(int client, const Packet& request) = 0;
  // The request could not be read, or Handle threw. The client is closed afterwards.
  virtual void HandleError(int client, const Packet& request, const char* reason) = 0;

  bool ServeClient(int client) final {
    Packet request;
    try {
      PacketFormat::ReadFromSock(client, request);
      if (request.command == SOCKET_DATA_EOF) return false;
      if (!Handle(client, request)) {
        TUNVEX_ERROR("Unsupport command %d for server", static_cast<int>(request.command));
      }
      return true;
    } catch (const std::exception& error) {
      HandleError(client, request, error.what());
    } catch (...) {
      HandleError(client, request, "Unknown");
    }
    return false;
  }
};

}  // namespace VOSK::Tunvex
