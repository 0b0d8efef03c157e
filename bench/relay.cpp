// guacd-to-browser throughput of the gateway, against socat relaying the same stream into TLS. Both
// have the same source, the same certificate and the same reader.

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <thread>

#include "figure.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "remotedesktop/guacamole.h"
#include "support/gateway.h"
#include "utils/json.h"

namespace VOSK::Tunvex::bench {
namespace {

using namespace test;

constexpr int kGuacdPort = 4822;
constexpr int kGatewayPort = 9489;
constexpr int kSocatPort = 9490;
constexpr int kRuns = 5;
constexpr long kBytesPerRun = 1'000'000'000;

// Binds to loopback only and hands the listening socket to the caller, who keeps it for all runs.
// Both the gateway and socat connect to this port.
vosk::UniqueFd ListenAsGuacd() {
  vosk::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address{AF_INET, htons(kGuacdPort), {htonl(INADDR_LOOPBACK)}};
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.Get(), 1) != 0) {
    throw std::runtime_error("Cannot listen as guacd");
  }
  return fd;
}

// The next instruction from the client, read as guacd reads it.
guacamole::Instruction Receive(int client, guacamole::Parser& parser, std::string& unread) {
  while (true) {
    // Next moves the view past what it has consumed, and the same number of bytes is then erased.
    // If 20 of 50 bytes remain in the view, the first 30 go. The rest stays in `unread` for the
    // next call, since one recv may bring several instructions or part of one.
    std::string_view input = unread;
    std::optional<guacamole::Instruction> instruction = parser.Next(input);
    unread.erase(0, unread.size() - input.size());
    if (instruction) return *instruction;
    char buffer[4096];
    const ssize_t count = recv(client, buffer, sizeof buffer, 0);
    if (count <= 0 || parser.Failed()) throw std::runtime_error("The handshake broke off");
    unread.append(buffer, count);
  }
}

// Answers "select" with "args", as guacd does, and reads up to the "connect".
void Handshake(int client) {
  // The parser and the unread bytes must last for the whole handshake, as an instruction may be
  // split between two reads.
  guacamole::Parser parser;
  std::string unread;
  if (Receive(client, parser, unread).front() != "select") throw std::runtime_error("No select");
  const std::string args = guacamole::Encode({"args", "VERSION_1_5_0", "hostname", "port"});
  if (send(client, args.data(), args.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(args.size())) {
    throw std::runtime_error("Cannot send args");
  }
  while (Receive(client, parser, unread).front() != "connect") continue;
}

// Sends to one client until it leaves; to the gateway after the handshake.
void PlayGuacd(int listener, bool handshake) {
  // Whole instructions, about a megabyte of them, are made before the accept, so that the sending
  // loop only repeats a finished buffer and the source costs little during the measurement.
  std::string output = guacamole::Encode({"auth_ready"});
  while (output.size() < 1'000'000) output += guacamole::Encode({"blob", std::string(8000, 'x')});
  const vosk::UniqueFd client(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  // Through socat nobody speaks the protocol, so waiting for a "select" there would block forever.
  if (handshake) Handshake(client.Get());
  while (send(client.Get(), output.data(), output.size(), MSG_NOSIGNAL) > 0) continue;
}

// Starts a guacd for one connection, lets the Python reader fetch kBytesPerRun through the given
// port, and turns the seconds that it prints into a rate.
double MegabytesPerSecond(int listener, int port, const char* protocol) {
  // The jthread is joined on return. It ends when the relay closes its connection after the reader
  // has left: send then fails, and MSG_NOSIGNAL makes that an error instead of a fatal signal.
  const std::jthread guacd(PlayGuacd, listener, std::string_view(protocol) == "websocket");
  const std::string seconds =
      Shell(vosk::Format("/usr/bin/python3 \"$TUNVEX_ROOT/bench/relay_reader.py\" %d %s %ld", port,
                         protocol, kBytesPerRun));
  // A run moves 1000 MB, so 2.5 seconds give 400 MB/s.
  return kBytesPerRun / 1e6 / std::stod(seconds);
}

void Run() {
  Grant("alice", TUNVEX_VPN_RDP);
  LogIn("alice", "login");
  SaveConnections("alice", *ParseJson(R"({"desk": {"protocol": "RDP", "hostname": "desk"}})"));
  ReplaceMarkTool();

  // One listener serves both relays in turn, so the runs must not overlap: an accept takes
  // whichever connection comes first.
  const vosk::UniqueFd guacd = ListenAsGuacd();
  const Gateway gateway;
  const Process socat(vosk::Format(
      "cd " TUNVEX_ETC
      "/certificate && exec socat -lf /dev/null -b 65536 "
      "OPENSSL-LISTEN:%d,fork,verify=0,cert=default_ca.crt,key=default_ca.key TCP:127.0.0.1:%d",
      kSocatPort, kGuacdPort));
  // With -H there is no heading, so empty output means that socat is not listening yet. A trial
  // connection would be no substitute: socat would pass it on to the guacd port, where the next
  // run's accept would take it.
  Eventually([] { return !Shell(vosk::Format("ss -Hltn sport = %d", kSocatPort)).empty(); });

  std::vector<double> ours;
  std::vector<double> reference;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(MegabytesPerSecond(guacd.Get(), kGatewayPort, "websocket"));
    reference.push_back(MegabytesPerSecond(guacd.Get(), kSocatPort, "plain"));
  }
  PrintFigure("relay", Median(ours), Median(reference), "MB/s");
}

}  // namespace
}  // namespace VOSK::Tunvex::bench

int main() { VOSK::Tunvex::bench::Run(); }
