/*
 * Checks the packets that the daemons exchange over Unix sockets, and the server that answers
 * them. A frame is a 32-bit length, a 32-bit command and the fields which that command carries;
 * small helpers build these bytes by hand, so writer and reader are each held against the same
 * expected frame. Later cases cover broken frames, silent or vanished peers, interrupted reads,
 * and a server that must outlive a failing request. A fake clock stands in where a timeout would
 * take minutes.
 */
#include "utils/daemon_utils.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <future>

#include "platform/base/file.h"
#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"
#include "utils/socket_client.h"
#include "utils/socket_server.h"

namespace VOSK::Tunvex::test {
namespace {

using namespace std::chrono_literals;

template <class Number>
std::string Raw(Number number) {
  // Copies the number as it lies in memory, so the expected frames use the byte order of the
  // machine.
  return {reinterpret_cast<const char*>(&number), sizeof number};
}
std::string U32(uint32_t number) { return Raw(number); }
// Text of variable length is preceded by its size in 64 bits.
std::string Counted(const std::string& text) { return Raw(uint64_t{text.size()}) + text; }
// Fields of fixed size take 100 bytes, filled up with zeros. The text must not be longer, or the
// subtraction wraps around.
std::string Padded(const std::string& text) { return text + std::string(100 - text.size(), '\0'); }
// The length counts the command and the fields but not its own four bytes.
std::string Frame(const std::string& body) { return U32(body.size()) + body; }

// Two connected sockets: the code under test uses the near end, and the test plays the peer at the
// far end.
struct Connection {
  Connection() {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    near.Reset(ends[0]);
    far.Reset(ends[1]);
  }

  vosk::UniqueFd near;
  vosk::UniqueFd far;
};

// Nobody reads while the packet is written, so the frame has to fit into the socket's buffer.
// Closing the near end afterwards gives ReadAll its end of file.
std::string Written(const PacketFormat& packet) {
  Connection connection;
  PacketFormat::WriteToSock(connection.near.Get(), packet);
  connection.near.Reset();
  return vosk::ReadAll(connection.far.Get()).value();
}

template <class Packet>
Packet ReadFrom(const std::string& bytes) {
  Connection connection;
  EXPECT_TRUE(vosk::WriteAll(connection.far.Get(), bytes));
  // With the peer gone, a frame that is cut short ends in an error at once instead of a wait for
  // the timeout.
  connection.far.Reset();
  Packet packet;
  PacketFormat::ReadFromSock(connection.near.Get(), packet);
  return packet;
}

// Writes the packet under each command, then reads the expected frame and writes it again. The
// second comparison shows that reading restored every field which the command carries.
template <class Packet>
void ExpectBodies(Packet packet, const std::map<uint32_t, std::string>& bodies) {
  for (const auto& [command, fields] : bodies) {
    packet.command = command;
    const std::string frame = Frame(U32(command) + fields);
    EXPECT_EQ(Written(packet), frame) << command;
    EXPECT_EQ(Written(ReadFrom<Packet>(frame)), frame) << command;
  }
  // A peer that closes without sending a byte is reported as a command of its own, not as an
  // error.
  EXPECT_EQ(ReadFrom<Packet>("").command, SOCKET_DATA_EOF);
  // 13 belongs to none of the packet kinds tested here, so each of them must refuse to write it.
  packet.command = 13;
  EXPECT_FAILS(Written(packet), TunvexException, "Unknown command type");
}

TEST(Packets, HaveTheirExactBytes) {
  DHCPPacket dhcp;
  dhcp.vpn_type = 3, dhcp.ip = 0x0100000a, dhcp.dhcp_packet_type = 2;
  // The length is given because the text would otherwise end at its first zero byte.
  const std::string ip("\x0a\0\0\x01", 4);
  ExpectBodies(dhcp, {{1, U32(3) + U32(2)}, {2, U32(3)}, {3, ip}, {4, ip + U32(3)}, {5, ""}});

  TCPacket tc;
  // Exactly 100 characters fill a field and leave no room for a terminating zero. Printing must
  // therefore stop at the field's end, and one more character is refused.
  const std::string full(100, 'n');
  TCPacket::SetText(tc.name, full);
  TCPacket::SetText(tc.ip, "10.0.0.1");
  TCPacket::SetText(tc.type, "t");
  TCPacket::SetText(tc.iface, "i");
  tc.upload_mark = 509, tc.download_mark = 510, tc.result = -1;
  const std::string user = full + Padded("10.0.0.1") + Padded("t");
  ExpectBodies(tc, {{6, ""},
                    {7, user + Padded("i")},
                    {8, user},
                    {9, user + U32(509) + U32(510)},
                    {10, ""},
                    {11, ""},
                    {12, U32(-1)}});
  tc.command = TC_ADD_USER;
  EXPECT_EQ(tc.ToString(), "TC_ADD_USER : { Name: " + full + ", Ip: 10.0.0.1, Type: t, Iface: i }");
  EXPECT_THROW(TCPacket::SetText(tc.name, full + "x"), TunvexException);

  HookPacket hook;
  hook.ifname = "eth0";
  ExpectBodies(hook,
               {{15, Counted("eth0")}, {16, ""}, {17, ""}, {18, Counted("eth0") + Counted("")}});

  RdpPacket rdp;
  rdp.signature = "sig", rdp.username = "bob", rdp.session_id = "id", rdp.mark = 1;
  ExpectBodies(rdp, {{20, Counted("sig") + Counted("bob")},
                     {21, ""},
                     {22, Counted("id")},
                     {23, U32(1)},
                     {24, ""}});
}

TEST(Packets, RefuseBrokenFrames) {
  const char* unparsable = "Fail to parse the packet data from buffer";
  // In turn: half a length, a length without data, 8 bytes announced but 4 sent, a length of
  // 65537, a body too short for a command, the end-of-file command sent as if it were a packet, a
  // text size of 2^64 - 1 that would overflow when added to a position, and a second text that is
  // absent.
  const std::pair<std::string, const char*> cases[] = {
      {U32(4).substr(0, 2), "Failed to read length"},
      {U32(4), "Failed to read data"},
      {U32(8) + U32(16), "Failed to read data"},
      {U32(64 * 1024 + 1), "Failed to malloc socket domain buffer"},
      {Frame("\x10"), unparsable},
      {Frame(U32(SOCKET_DATA_EOF)), unparsable},
      {Frame(U32(15) + Raw(~uint64_t{0}) + "eth0"), unparsable},
      {Frame(U32(18) + Counted("eth0")), unparsable},
  };
  for (const auto& [bytes, message] : cases) {
    EXPECT_FAILS(ReadFrom<HookPacket>(bytes), TunvexException, message);
  }
}

TEST(Packets, GiveUpOnASilentOrVanishedPeer) {
  const FakeClock clock;
  Connection connection;
  HookPacket packet;
  EXPECT_FAILS(PacketFormat::ReadFromSock(connection.near.Get(), packet), TunvexException,
               "Failed to read length");
  // The clock is a fake one, so the two minutes pass without a real wait.
  EXPECT_EQ(clock.Elapsed(), 120s);

  // 16 MiB are more than the socket buffers while nobody reads. The write gives up after 30
  // seconds, 120 to 150 on the clock.
  const std::string flood(1 << 24, 'x');
  EXPECT_FALSE(PacketFormat::WriteSocket(connection.near.Get(), flood.data(), flood.size()));
  EXPECT_EQ(clock.Elapsed(), 150s);

  connection.far.Reset();
  packet.command = HOOK_S2S_UPDATE_IF;
  // By default SIGPIPE ends the process, so the test survives only if the write keeps the signal
  // from being raised.
  signal(SIGPIPE, SIG_DFL);
  EXPECT_FAILS(PacketFormat::WriteToSock(connection.near.Get(), packet), TunvexException,
               "Failed to write length");
}

TEST(Packets, ArriveInPiecesThroughSignalsOnAHighDescriptor) {
  // Descriptor 1500 needs a limit above it. It also lies beyond the 1024 that select can handle.
  const rlimit limit{2048, 2048};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const Connection connection;
  const vosk::UniqueFd high(fcntl(connection.near.Get(), F_DUPFD, 1500));
  // The handler does nothing but must exist, since SIGUSR1 would otherwise end the process.
  signal(SIGUSR1, [](int) {});

  // The capture runs pthread_self here, in the test's thread, so the signals hit the reader and
  // not the sender.
  const auto sender = std::async(std::launch::async, [&, reader = pthread_self()] {
    // The frame has 20 bytes, each sent alone after a signal, so both the length and the body
    // arrive in pieces between interruptions.
    for (const char byte : Frame(U32(15) + Counted("eth0"))) {
      Clock::Get().Sleep(1ms);
      pthread_kill(reader, SIGUSR1);
      EXPECT_TRUE(vosk::WriteAll(connection.far.Get(), {&byte, 1}));
    }
  });
  HookPacket packet;
  PacketFormat::ReadFromSock(high.Get(), packet);
  EXPECT_EQ(packet.ToString(), "HOOK_GATEWAY_CHANGE : { IfNameLen: 4, eth0 }");
}

class Acknowledger : public PacketServer<DHCPPacket> {
 public:
  Lines errors;

 private:
  // Gives the server the three outcomes it must tell apart: an exception, a command it does not
  // support, and an answer.
  bool Handle(int client, const DHCPPacket& request) override {
    if (request.command == DHCP_REQUEST_IP) throw std::runtime_error("no address");
    if (request.command != DHCP_RELEASE_IP) return false;
    PacketFormat::WriteToSock(client, request);
    return true;
  }
  void HandleError(int, const DHCPPacket&, const char* reason) override {
    errors.emplace_back(reason);
  }
};

TEST(SocketServer, LosesOnlyTheClientWhoseRequestFailed) {
  // A file left at the path from an earlier run must not keep the server from listening.
  WriteText("/run/test.sock", "stale");
  Acknowledger server;
  ASSERT_TRUE(server.Listen("/run/test.sock"));
  EXPECT_EQ(ModeOf("/run/test.sock"), 0600);

  DHCPPacket packet;
  // ServeOnce runs in this same thread, so the request has to be on its way first, or the call
  // would find nothing to serve.
  const auto send = [&](const vosk::UniqueFd& client, uint32_t command) {
    packet.command = command;
    PacketFormat::WriteToSock(client.Get(), packet);
    server.ServeOnce();
  };
  const vosk::UniqueFd patient = ConnectTo("/run/test.sock");
  const vosk::UniqueFd failing = ConnectTo("/run/test.sock");
  // The first two rounds accept the two clients; requests come after that.
  server.ServeOnce();
  server.ServeOnce();

  send(patient, DHCP_IP_REPLY);
  EXPECT_TRUE(Logged("Unsupport command 3 for server"));
  send(failing, DHCP_REQUEST_IP);
  PacketFormat::ReadFromSock(failing.Get(), packet);
  // The exception cost this client its connection.
  EXPECT_EQ(packet.command, SOCKET_DATA_EOF);
  // An unsupported command is merely logged, so this client is still served after it and after the
  // other one's failure.
  send(patient, DHCP_RELEASE_IP);
  PacketFormat::ReadFromSock(patient.Get(), packet);
  EXPECT_EQ(packet.command, DHCP_RELEASE_IP);
  EXPECT_EQ(server.errors, Lines{"no address"});

  EXPECT_FAILS((void)ConnectTo("/run/none.sock"), TunvexException,
               "Failed to connect domain socket.");
}

}  // namespace
}  // namespace VOSK::Tunvex::test
