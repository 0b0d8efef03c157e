#include "utils/daemon_utils.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "include/exception.h"
#include "include/log.h"
#include "utils/clock.h"
#include "utils/service_sections.h"

namespace VOSK::Tunvex {
namespace {

// Repeats `transfer` from the offset reached until `length` bytes have moved or the peer closes,
// and answers how many did. Nothing on an error or a time-out.
template <class Transfer>
std::optional<size_t> Move(int fd, short event, Clock::Duration timeout, size_t length,
                           Transfer transfer) {
  const Clock::TimePoint deadline = Clock::Get().Steady() + timeout;
  size_t done = 0;
  while (done < length) {
    if (!Clock::Get().WaitFor(fd, event, deadline)) {
      TUNVEX_ERROR("%s fd timeout", event == POLLIN ? "ReadSocket" : "WriteSocket");
      return std::nullopt;
    }
    const ssize_t count = transfer(done);
    if (count == 0) break;
    if (count > 0) {
      done += count;
    } else if (errno != EINTR && errno != EAGAIN) {
      return std::nullopt;
    }
  }
  return done;
}

std::optional<size_t> Receive(int fd, void* buffer, size_t length) {
  return Move(fd, POLLIN, PacketFormat::kReadTimeout, length, [&](size_t done) {
    return recv(fd, static_cast<char*>(buffer) + done, length - done, MSG_DONTWAIT);
  });
}

std::vector<char> AllocateBody(uint32_t length) {
  if (length > PacketFormat::kMaxBodyLength) {
    TUNVEX_THROW(TunvexException("Failed to malloc socket domain buffer"),
                 "malloc failed: a body of %u bytes is over the limit", length);
  }
  // One more, so that even an empty body has an address.
  return std::vector<char>(length + 1);
}

void WriteFrame(int fd, const PacketFormat& packet) {
  if (fd == -1) TUNVEX_FAIL(TunvexException, "Wrong parameter");
  const uint32_t length = packet.GetLength();
  std::vector<char> body = AllocateBody(length);
  packet.ToBuf(body.data());
  if (!PacketFormat::WriteSocket(fd, &length, sizeof length)) {
    TUNVEX_FAIL(TunvexException, "Failed to write length");
  }
  if (!PacketFormat::WriteSocket(fd, body.data(), length)) {
    TUNVEX_THROW(TunvexException("Failed to write data"), "Failed to write data ");
  }
}

}  // namespace

bool PacketFormat::ReadSocket(int fd, void* buffer, unsigned long len) {
  const std::optional<size_t> count = Receive(fd, buffer, len);
  return count == len || count == 0U;
}

bool PacketFormat::WriteSocket(int fd, const void* buffer, unsigned long len) {
  return len == Move(fd, POLLOUT, kWriteTimeout, len, [&](size_t done) {
           return send(fd, static_cast<const char*>(buffer) + done, len - done,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
         });
}

void PacketFormat::ReadFromSock(int fd, PacketFormat& packet) {
  if (fd == -1) throw TunvexException("Wrong parameter");
  uint32_t length = 0;
  if (!ReadSocket(fd, &length, sizeof length))
    TUNVEX_FAIL(TunvexException, "Failed to read length");
  std::vector<char> body = AllocateBody(length);
  if (Receive(fd, body.data(), length) != length) {
    TUNVEX_FAIL(TunvexException, "Failed to read data");
  }
  try {
    packet.FromBuf(body.data(), static_cast<int>(length));
  } catch (const TunvexException&) {
    TUNVEX_FAIL(TunvexException, "Fail to parse the packet data from buffer");
  }
}

void PacketFormat::WriteToSock(int fd, const PacketFormat& packet) {
  try {
    WriteFrame(fd, packet);
  } catch (const TunvexException&) {
    TUNVEX_ERROR("Fail to WriteToSock");
    throw;
  }
}

void PacketFormat::VPNTypeStrToEnum(TUNVEX_VPN_TYPE& type, const char* name) {
  for (const ServiceSection& service : kServiceSections) {
    if (name == nullptr || std::string_view(name) != service.section) continue;
    type = service.type;
    return;
  }
  throw TunvexException("Unknown type");
}

}  // namespace VOSK::Tunvex
