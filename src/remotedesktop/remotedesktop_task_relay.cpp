#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "remotedesktop/host_lookup.h"
#include "remotedesktop/remotedesktop_task.h"
#include "traffic/block_db_helper.h"

namespace VOSK::Tunvex {
namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{5};
// For guacd to take the last input of a session whose browser has gone.
constexpr std::chrono::seconds kDisconnectTimeout{1};
// For the browser to take each further slot of a session whose guacd has gone.
constexpr std::chrono::seconds kDrainTimeout{30};
// For guacd to take the connection and list its parameters. One that does neither would hold the
// tab, and one of the gateway's places, for as long as the browser stays.
constexpr std::chrono::seconds kArgsTimeout{15};
// A wait that only an event ends is renewed this often.
constexpr std::chrono::seconds kIdleRound{60};

Clock::TimePoint In(Clock::Duration duration) { return Clock::Get().Steady() + duration; }

bool ShouldRetry(int error) { return error == EINTR || error == EAGAIN; }

// Keys and mouse moves are a few bytes each, and must leave at once; a peer that has gone is given
// up as soon as the keep-alive would, whether or not data is in flight.
void TuneSocket(int fd, const char* name) {
  const int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    TUNVEX_LOG(LOG_WARNING, "Set TCP_NODELAY on %s socket failed: %d", name, errno);
  }
  const unsigned timeout = RemoteDesktopTask::kUserTimeoutMs;
  if (setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) != 0) {
    TUNVEX_LOG(LOG_WARNING, "Set TCP_USER_TIMEOUT on %s socket failed: %d", name, errno);
  }
}

void SetKeepAlive(int fd) {
  constexpr int kIdle = RemoteDesktopTask::kKeepAliveIdle;
  constexpr int kInterval = RemoteDesktopTask::kKeepAliveInterval;
  constexpr int kProbes = RemoteDesktopTask::kKeepAliveProbes;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kIdle, sizeof kIdle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kInterval, sizeof kInterval) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes) != 0) {
    TUNVEX_LOG(LOG_WARNING, "Set keep-alive on guacd socket failed: %d", errno);
  }
}

bool BeginConnecting(int fd, const std::string& ip, int port) {
  const std::optional<uint32_t> host = vosk::ParseIPv4(ip);
  if (!host || !std::in_range<uint16_t>(port)) return false;
  const sockaddr_in address{AF_INET, htons(port), {htonl(*host)}};
  return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
         errno == EINPROGRESS;
}

bool HasFailed(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0;
}

}  // namespace

void RemoteDesktopTask::Run() {
  try {
    CheckTargets();
    const Clock::TimePoint listed_by = In(kArgsTimeout);
    if (ConnectDaemon(listed_by)) {
      MarkSockets();
      InitGuacConnection();
      AnswerArguments(listed_by);
      StartHandshake();
      StartTunnelMode();
      DisconnectDaemon();
    }
  } catch (const RemoteDesktopException& error) {
    TUNVEX_ERROR("Process data finish: %s", error.what());
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Websocket error occur: %s", error.what());
  } catch (...) {
    TUNVEX_ERROR("Unknown error occur.");
  }
  DrainWebsocket();
}

// The admission compared the texts only: the whole decision, which the rebuild's kicks make too,
// looks each host's addresses up here, off the service thread. guacd gets the address that was
// checked, and so never looks a name up again, to find what a name server answers later.
void RemoteDesktopTask::CheckTargets() {
  std::vector<std::string> blocked;
  BlockDbHelper::GetUserBlockAddressList(conn_info.user, blocked);
  const Clock::TimePoint deadline = In(kBlockLookupTimeout);
  guacamole::Places& places = client_info.places;
  for (const std::string& host : client_info.SavedHosts()) {
    const std::optional<std::string> address = CheckedAddress(host, blocked, deadline);
    if (!address) {
      // As the admission answers a refusal.
      TellBrowser(guacamole::Encode({"vosk_error", ""}));
      throw RemoteDesktopException("This user has no privilege to access this address");
    }
    places.addresses[vosk::ToLower(host)] = *address;
  }
  browser_stream.Admit(places);
}

// Before guacd has said anything, the ring is empty.
void RemoteDesktopTask::TellBrowser(std::string_view instruction) {
  const std::span<char> slot = ring.Space();
  ring.Push(instruction.copy(slot.data(), slot.size()));
  WakeWebsocketService();
}

// False when the browser left first.
bool RemoteDesktopTask::ConnectDaemon(Clock::TimePoint deadline) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw RemoteDesktopException("Create socket failed.");
  {
    const std::lock_guard lock(mutex);
    guacd_fd.Reset(fd);
    if (websocket_closed) return false;
    TuneSocket(websocket_fd, "websocket");
    TuneSocket(fd, "guacd");
    SetKeepAlive(fd);
  }
  const bool begun = BeginConnecting(fd, conn_info.guacd_ip, conn_info.guacd_port);
  bool connected = false;
  while (begun && !connected && Clock::Get().Steady() < deadline) {
    connected = Wait(POLLOUT, deadline) == Woken::kByDaemon;
    if (websocket_closed) return false;
  }
  if (!connected || HasFailed(fd)) throw RemoteDesktopException("Connect to daemon failed.");
  return true;
}

void RemoteDesktopTask::InitGuacConnection() {
  outbox = client_info.GetSelectCmd() + client_info.GetSizeCmd() + client_info.GetAudioCmd() +
           client_info.GetVideoCmd() + client_info.GetImageCmd() + client_info.GetQualityCmd();
}

// guacd's output goes on to the browser meanwhile, which needs "args" when it connects itself.
// guacd answers "select" with "args": output that runs past one instruction's bound without it is
// no handshake, and is not read byte by byte for ever.
void RemoteDesktopTask::AnswerArguments(Clock::TimePoint deadline) {
  guacamole::Parser output;
  size_t parsed = 0;
  while (IsRelaying()) {
    if (Clock::Get().Steady() >= deadline) {
      throw RemoteDesktopException("guacd has not listed its parameters within 15 s.");
    }
    std::string_view received = RelayOnce(deadline);
    parsed += received.size();
    while (const std::optional<guacamole::Instruction> instruction = output.Next(received)) {
      if (instruction->front() != "args") continue;
      std::vector<std::string> names = guacamole::ParameterNames(*instruction);
      outbox += client_info.GetConnectCmd(names);
      browser_stream.Listen(std::move(names));
      answered = true;
      return;
    }
    if (output.Failed() || parsed > guacamole::kMaxInstructionBytes) {
      throw RemoteDesktopException("Malformed instruction from guacd.");
    }
  }
}

void RemoteDesktopTask::StartHandshake() {
  guacamole::ElementSearch logged_in("auth_ready");
  while (IsRelaying()) {
    if (logged_in.FoundIn(RelayOnce(In(kIdleRound)))) return record.AddRow();
  }
}

void RemoteDesktopTask::StartTunnelMode() {
  Clock::TimePoint keep_alive = In(kKeepAlivePeriod);
  while (IsRelaying()) {
    RelayOnce(keep_alive);
    if (Clock::Get().Steady() < keep_alive) continue;
    // A guacd that is not reading has no use for more of them.
    if (!outbox.ends_with(SZ_GUAC_NOP)) Interject(SZ_GUAC_NOP);
    keep_alive = In(kKeepAlivePeriod);
  }
}

// Waits for `events` on the socket to guacd, or for the service thread. Meanwhile it watches for
// the browser to leave, which the service thread cannot see while it does not read the browser.
RemoteDesktopTask::Woken RemoteDesktopTask::Wait(short events, Clock::TimePoint deadline) {
  // Without the mutex, the descriptor may be another's by now: then only a task that has ended
  // hears of that other's close.
  const bool watch_browser = !browser_left && !websocket_closed;
  // A hang-up is reported even when no event is asked for.
  pollfd watched[] = {{events != 0 ? guacd_fd.Get() : -1, events, 0},
                      {worker_alarm.Get(), POLLIN, 0},
                      {watch_browser ? websocket_fd : -1, POLLRDHUP, 0}};
  if (!Clock::Get().Poll(watched, deadline)) {
    if (Clock::Get().Steady() >= deadline) return Woken::kByDeadline;
    TUNVEX_ERROR("check fd status failed: %d", errno);
    daemon_closed = true;
    return Woken::kByDeadline;
  }
  if (eventfd_t count = 0; watched[1].revents != 0) eventfd_read(worker_alarm.Get(), &count);
  if (watched[2].revents != 0) {
    browser_left = true;
    WakeWebsocketService();
  }
  return watched[0].revents != 0 ? Woken::kByDaemon : Woken::kByService;
}

// Moves what can be moved both ways, and gives what came from guacd.
std::string_view RemoteDesktopTask::RelayOnce(Clock::TimePoint deadline) {
  FlushDaemon();
  const bool has_room = !ring.Full();
  const short events = (has_room ? POLLIN : 0) | (outbox.empty() ? 0 : POLLOUT);
  return Wait(events, deadline) == Woken::kByDaemon && has_room ? ReceiveDaemon() : "";
}

std::string_view RemoteDesktopTask::ReceiveDaemon() {
  const std::span<char> slot = ring.Space();
  const ssize_t count = recv(guacd_fd.Get(), slot.data(), slot.size(), 0);
  if (count > 0) {
    ring.Push(count);
    WakeWebsocketService();
    return {slot.data(), static_cast<size_t>(count)};
  }
  if (count == 0) {
    TUNVEX_ERROR("Socket server closed.");
    daemon_closed = true;
  } else if (!ShouldRetry(errno)) {
    TUNVEX_ERROR("Receive from socket server failed: %d", errno);
    daemon_closed = true;
  }
  return {};
}

// A send that fails ends nothing: guacd's last output is still to be read, and its close with it.
void RemoteDesktopTask::FlushDaemon() {
  if (!outbox.empty()) {
    const ssize_t count = send(guacd_fd.Get(), outbox.data(), outbox.size(), MSG_NOSIGNAL);
    if (count < 0 && ShouldRetry(errno)) return;
    outbox.erase(0, count < 0 ? outbox.size() : count);
  }
  if (outbox.empty()) TakeInbox();
}

void RemoteDesktopTask::TakeInbox() {
  if (!answered) return;
  {
    const std::lock_guard lock(mutex);
    taken.swap(inbox);
  }
  if (taken.size() >= kInboxLimit) WakeWebsocketService();
  browser_stream.Pass(taken, outbox);
  taken.clear();
}

// The browser's instructions reach the outbox whole, so that the gateway's own never lands inside
// one.
void RemoteDesktopTask::Interject(std::string_view instruction) { outbox += instruction; }

void RemoteDesktopTask::DisconnectDaemon() {
  if (daemon_closed) return;
  TakeInbox();
  Interject(guacamole::Encode({"disconnect"}));
  const Clock::TimePoint deadline = In(kDisconnectTimeout);
  while (!outbox.empty() && Wait(POLLOUT, deadline) != Woken::kByDeadline) FlushDaemon();
}

// The service thread wakes the worker for each slot, and closes when the browser has read the last.
void RemoteDesktopTask::DrainWebsocket() {
  {
    const std::lock_guard lock(mutex);
    guacd_fd.Reset();
  }
  daemon_closed = true;
  WakeWebsocketService();
  while (!websocket_closed) {
    if (Wait(0, In(kDrainTimeout)) == Woken::kByDeadline) return CloseWebsocketConnection();
  }
}

}  // namespace VOSK::Tunvex
