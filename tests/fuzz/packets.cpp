/*
 * Runs each packet type's decoder over the same bytes and compares what it accepted with what it
 * writes back.
 */
#include "fuzz.h"
#include "utils/daemon_utils.h"

using namespace VOSK::Tunvex;

namespace {

// What was accepted is written back as the bytes that it came from.
template <class Packet>
void RoundTrip(std::string_view body) {
  Packet packet;
  try {
    packet.FromBuf(body.data(), static_cast<int>(body.size()));
  } catch (const TunvexException&) {
    return;
  }
  if constexpr (requires { packet.ToString(); }) CHECK(!packet.ToString().empty());
  if (packet.command == SOCKET_DATA_EOF) return;

  std::string written(packet.GetLength(), '\0');
  packet.ToBuf(written.data());
  // A prefix is enough, since the body may go on after the length that the packet gives for
  // itself.
  CHECK(body.starts_with(written));
}

}  // namespace

void Fuzz(std::string_view input) {
  RoundTrip<DHCPPacket>(input);
  RoundTrip<TCPacket>(input);
  RoundTrip<HookPacket>(input);
  RoundTrip<RdpPacket>(input);
}
