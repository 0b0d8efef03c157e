#pragma once

#include <exception>
#include <string>

namespace VOSK::Tunvex {

// Base of every failure that the library reports. The message is often empty: the details went to
// the log just before the throw.
class TunvexException : public std::exception {
 public:
  TunvexException() = default;
  explicit TunvexException(const std::string& message) : message_(message) {}

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A platform call, script or wait failed, or a parameter is unusable.
struct InternalErrorException : TunvexException {
  using TunvexException::TunvexException;
};

// An IP pool overlaps a LAN or another pool; the message names it.
struct DHCPRangeConflictException : TunvexException {
  using TunvexException::TunvexException;
};

// A file could not be read, written, locked or moved into place.
struct FileOperationException : TunvexException {
  using TunvexException::TunvexException;
};

struct DBException : TunvexException {
  using TunvexException::TunvexException;
};

struct OOMException : TunvexException {
  using TunvexException::TunvexException;
};

// Another process holds the port that a service is configured for.
struct PortConflictException : TunvexException {
  using TunvexException::TunvexException;
};

struct RemoteDesktopException : TunvexException {
  using TunvexException::TunvexException;
};

// A failure on the reverse proxy's command socket.
struct SocketException : TunvexException {
  using TunvexException::TunvexException;
};

// Runs `work` for an operation whose callers see only the base type, with the same message.
template <class Work>
decltype(auto) AsBaseException(Work&& work) {
  try {
    return work();
  } catch (const TunvexException& error) {
    throw TunvexException(error);
  }
}

}  // namespace VOSK::Tunvex
