#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "remotedesktop/conn_info.h"
#include "remotedesktop/gateway_budget.h"
#include "remotedesktop/guacamole.h"
#include "remotedesktop/relay_ring.h"
#include "remotedesktop/remotedesktop_client.h"
#include "remotedesktop/session_record.h"
#include "utils/clock.h"
#include "utils/thread_pool.h"

struct lws;
struct lws_context;

namespace VOSK::Tunvex {

// One session: the relay between a browser's websocket and guacd.
//
// Only the service thread uses the websocket, and only the session's worker reads and writes the
// socket to guacd. Each leaves data for the other and wakes it. Both ways have a bounded buffer,
// and when one is full its source is not read, so a slow peer holds up its own session alone.
class RemoteDesktopTask : public ThreadPoolTask {
 public:
  static constexpr std::string_view SZ_GUAC_NOP = "3.nop;";
  // TCP keep-alive on both sockets, so that a peer that vanishes without a word is noticed.
  static constexpr int kKeepAliveIdle = 60;  // seconds
  static constexpr int kKeepAliveInterval = 15;
  static constexpr int kKeepAliveProbes = 4;
  // The same bound for a peer that vanishes while data waits for its acknowledgement, where the
  // keep-alive sends no probe: without it the kernel retransmits for about a quarter of an hour.
  static constexpr unsigned kUserTimeoutMs =
      (kKeepAliveIdle + kKeepAliveInterval * kKeepAliveProbes) * 1000;

  // Takes the target from the user's saved connection, and throws what RemoteDesktopClient does.
  RemoteDesktopTask(lws* websocket, ConnInfo info);

  lws* Websocket() const { return wsi; }
  const ConnInfo& Info() const { return conn_info; }
  // Takes the session's share of the gateway for the display that guacd is given first. False
  // where the other sessions leave too little. Before the task runs.
  [[nodiscard]] bool Allot(GatewayBudget& budget);
  SessionRecord& Record() { return record; }

  // The service thread's side (remotedesktop_task.cpp).

  // Collects a message of the login exchange, and gives it with its last piece.
  std::optional<std::string> AssembleMessage(std::string_view piece, bool last);
  void GetTargetUser(std::string& client, std::string& username, std::string& password,
                     std::string& save_auth, std::string& protocol) const;
  void SetTargetUser(const std::string& username, const std::string& password);
  // Queues the browser's bytes. They follow the opening instructions, however early they come.
  void SendDaemon(const char* data, int length);
  // `data` has RelayRing::kHeadRoom before it. What the socket does not take, the library keeps.
  int SendWebsocket(unsigned char* data, int length);
  // Writes one slot or, after guacd's last, a ping.
  void FlushWebsocket();
  // Whether this pong answers that ping: the browser has then read all there was.
  bool IsFarewell(std::string_view pong) const { return farewell_sent && pong == kFarewell; }
  bool HasPendingWebsocketData() const { return !ring.Empty(); }
  void RequestWebsocketWrite();
  // Does what other threads have woken the service thread for.
  void AttendWebsocket();
  // The websocket is closed, and must not be used again. The worker ends.
  void Terminate();

  // The login exchange is over, and the task is the pool's to run.
  std::atomic<bool> running = false;
  // The browser has sent something.
  std::atomic<bool> heard = false;
  const Clock::TimePoint admitted_at = Clock::Get().Steady();

  // For any thread.

  void WakeWebsocketService();
  // Has the service thread drop the websocket, with whatever still waits for it.
  void CloseWebsocketConnection();
  bool IsClosing() const { return close_requested; }
  // These run the package tool, and pass over a session that has no socket to guacd.
  void MarkSockets();
  [[nodiscard]] bool CheckSockets();

  // The worker's side (remotedesktop_task_relay.cpp).

  void Run() override;
  // All but "connect", which answers guacd's "args".
  void InitGuacConnection();
  // By `deadline`, or the session ends.
  void AnswerArguments(Clock::TimePoint deadline);
  void StartHandshake();
  void StartTunnelMode();

 private:
  // The browser is not read while this much of its input waits for guacd.
  static constexpr size_t kInboxLimit = 256 * 1024;
  static constexpr std::string_view kFarewell = "end";

  enum class Woken { kByDaemon, kByService, kByDeadline };

  void SendFarewell();
  void WakeWorker();
  bool HasBothSockets() const { return guacd_fd && !websocket_closed; }
  // With the mutex held.
  bool MustPauseBrowser() const;

  // Refuses the session unless every host that it names may be reached.
  void CheckTargets();
  void TellBrowser(std::string_view instruction);
  bool ConnectDaemon(Clock::TimePoint deadline);
  Woken Wait(short events, Clock::TimePoint deadline);
  std::string_view RelayOnce(Clock::TimePoint deadline);
  std::string_view ReceiveDaemon();
  void FlushDaemon();
  void TakeInbox();
  void Interject(std::string_view instruction);
  void DisconnectDaemon();
  void DrainWebsocket();
  bool IsRelaying() const { return !websocket_closed && !daemon_closed; }

  lws* const wsi;
  lws_context* const context;
  const int websocket_fd;
  RemoteDesktopClient client_info;
  const ConnInfo conn_info;
  SessionRecord record;
  const vosk::UniqueFd worker_alarm;

  RelayRing ring;
  std::atomic<bool> close_requested = false;
  std::atomic<bool> daemon_closed = false;
  // The browser has shut its side. It is read again, however much waits for guacd, so that its
  // close is seen: a websocket that is not read would never report one.
  std::atomic<bool> browser_left = false;

  // Guards changes to these four, and is never held over a wait. While it is held and the
  // websocket is not closed, `context` and `websocket_fd` stay valid.
  std::mutex mutex;
  std::atomic<bool> websocket_closed = false;
  vosk::UniqueFd guacd_fd;
  bool marked = false;
  std::string inbox;

  // The service thread's own.
  std::string message;
  bool browser_paused = false;
  bool farewell_sent = false;

  // The worker's own.
  guacamole::BrowserStream browser_stream;
  // The browser's input waits until guacd's "args" has been answered, so that it follows the
  // gateway's "connect" and is read by guacd's parameter names.
  bool answered = false;
  std::string taken;  // changes places with the inbox, so that neither is allocated anew
  std::string outbox;
};

}  // namespace VOSK::Tunvex
