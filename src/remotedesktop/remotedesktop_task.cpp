/*
 * Carries the websocket half of a session and lets other threads reach it. Browser bytes are
 * appended to the inbox under the mutex, and the worker is woken to take them to guacd. What guacd
 * sends comes back through the ring and leaves one slot per write, after which the worker is woken
 * to refill it. The atomic flags tell the service thread why it was woken. Socket marks are also
 * set and checked here, with the package tool run outside the mutex.
 */
#include "remotedesktop/remotedesktop_task.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <utility>

#include <libwebsockets.h>

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/remotedesktop_tc.h"
#include "utils/json.h"

namespace VOSK::Tunvex {
namespace {

// lws_write puts the frame header in the LWS_PRE bytes before the payload. Ring slots are passed
// to it in place, so a smaller head room would let the header overwrite other memory.
static_assert(RelayRing::kHeadRoom >= LWS_PRE);

int Write(lws* wsi, unsigned char* data, size_t length, lws_write_protocol kind) {
  const int written = lws_write(wsi, data, length, kind);
  if (written < 0) throw RemoteDesktopException("Websocket sent failed.");
  return written;
}

ConnInfo WithTarget(ConnInfo info, const RemoteDesktopClient& saved) {
  info.hostname = Member(saved.client, "hostname").asString();
  info.port = Member(saved.client, "port").asInt();
  return info;
}

guacamole::BrowserStream BrowserStreamFor(const ConnInfo& info, const RemoteDesktopClient& saved) {
  if (!saved.BrowserConnects()) return {};
  return guacamole::BrowserStream(
      {info.hostname,
       info.port,
       {Member(saved.client, "username").asString(), Member(saved.client, "password").asString()}});
}

// What guacd first draws: the gateway's own "size", and a saved RDP display, which the server keeps
// however the browser is sized afterwards.
guacd::Display FirstDisplay(const RemoteDesktopClient& saved) {
  guacd::Display display;
  display.terminal = saved.BrowserConnects();
  const Json::Value& width = Member(saved.client, "width");
  const Json::Value& height = Member(saved.client, "height");
  if (saved.protocol == "RDP" && width.isInt() && height.isInt()) {
    // The product is taken in 64 bits: 65536 x 65536 is 4294967296, which an int cannot hold. A
    // negative product, such as -1 x 1080, becomes 0.
    display.least_pixels = std::clamp(int64_t{width.asInt()} * height.asInt(), int64_t{0},
                                      guacamole::kMaxScreenPixels);
  }
  return display;
}

RemoteDesktopTC MarksOf(const ConnInfo& info) {
  RemoteDesktopTC marks;
  marks.GetMarkInfo(info.user, info.sid, info.hostname, info.port);
  return marks;
}

}  // namespace

// Members are initialised in the order of their declaration. `client_info` must read `info` before
// it is moved into `conn_info`, which in turn needs the saved client for its target.
RemoteDesktopTask::RemoteDesktopTask(lws* websocket, ConnInfo info)
    : wsi(websocket),
      context(lws_get_context(websocket)),
      websocket_fd(lws_get_socket_fd(websocket)),
      client_info(info.conn_id, info.user),
      conn_info(WithTarget(std::move(info), client_info)),
      record(conn_info),
      worker_alarm(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      browser_stream(BrowserStreamFor(conn_info, client_info)) {
  if (!worker_alarm) throw RemoteDesktopException("Create event descriptor failed.");
}

// The share is moved into the stream together with the display it was reckoned for. A refusal
// leaves the task as it was.
bool RemoteDesktopTask::Allot(GatewayBudget& budget) {
  const guacd::Display display = FirstDisplay(client_info);
  std::optional<GatewayBudget::Share> share = budget.Admit(guacd::ResidentBytes(display));
  if (!share) return false;
  browser_stream.Allot(display, std::move(*share));
  return true;
}

std::optional<std::string> RemoteDesktopTask::AssembleMessage(std::string_view piece, bool last) {
  // What is cut off here leaves a message that is too long to be parsed.
  if (message.size() <= guacamole::kMaxInstructionBytes) message += piece;
  // Pieces gather until the last one. The exchange then empties `message`, so that the next
  // message starts afresh.
  if (!last) return std::nullopt;
  return std::exchange(message, {});
}

void RemoteDesktopTask::GetTargetUser(std::string& client, std::string& username,
                                      std::string& password, std::string& save_auth,
                                      std::string& protocol) const {
  const auto text = [&](const char* key) { return Member(client_info.client, key).asString(); };
  client = text("client");
  username = text("username");
  password = text("password");
  save_auth = text("save_auth");
  protocol = text("protocol");
}

void RemoteDesktopTask::SetTargetUser(const std::string& username, const std::string& password) {
  client_info.client["username"] = username;
  client_info.client["password"] = password;
}

void RemoteDesktopTask::SendDaemon(const char* data, int length) {
  if (daemon_closed) return;
  const std::lock_guard lock(mutex);
  // One wake is enough for a filled inbox, since the worker swaps out the whole of it. Waking
  // before the append loses nothing: the swap needs the mutex held here.
  if (inbox.empty()) WakeWorker();
  inbox.append(data, length);
  // The limit is tested after the append, so the inbox may pass it by one piece. The exchange
  // turns reading off once per pause.
  if (MustPauseBrowser() && !std::exchange(browser_paused, true)) lws_rx_flow_control(wsi, 0);
}

bool RemoteDesktopTask::MustPauseBrowser() const {
  return inbox.size() >= kInboxLimit && !daemon_closed && !browser_left;
}

int RemoteDesktopTask::SendWebsocket(unsigned char* data, int length) {
  return websocket_closed ? 0 : Write(wsi, data, length, LWS_WRITE_BINARY);
}

// The library calls for more only when it has sent all that it kept of the last write.
void RemoteDesktopTask::FlushWebsocket() {
  // Read first: once it is set, the ring gets no more.
  const bool last_output = daemon_closed;
  if (ring.Empty()) {
    if (last_output && !farewell_sent) SendFarewell();
    return;
  }

  const std::span<char> slot = ring.Front();
  SendWebsocket(reinterpret_cast<unsigned char*>(slot.data()), static_cast<int>(slot.size()));
  // Only after the write may the slot be given back, as the worker can then fill it again. A
  // worker that found the ring full has stopped polling guacd for input, and needs the wake to
  // resume.
  ring.Pop();
  WakeWorker();
  // With guacd gone, one more call is needed even when the ring is now empty: two slots left take
  // two calls, and a third sends the ping.
  if (HasPendingWebsocketData() || last_output) RequestWebsocketWrite();
}

// Closing at once would lose output: a closed socket answers the browser's next input with a reset,
// which overtakes all that the browser has yet to read.
void RemoteDesktopTask::SendFarewell() {
  unsigned char frame[LWS_PRE + kFarewell.size()];
  std::copy(kFarewell.begin(), kFarewell.end(), frame + LWS_PRE);
  // Set before the write, so that a write that throws is not tried again. A pong repeats its
  // ping's payload, which is how IsFarewell knows the answer.
  farewell_sent = true;
  Write(wsi, frame + LWS_PRE, kFarewell.size(), LWS_WRITE_PING);
}

void RemoteDesktopTask::RequestWebsocketWrite() {
  if (!websocket_closed) lws_callback_on_writable(wsi);
}

void RemoteDesktopTask::AttendWebsocket() {
  if (close_requested) {
    // The library closes the connection later from its own loop, so `wsi` is still valid when this
    // returns.
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    return;
  }
  if (HasPendingWebsocketData() || daemon_closed) RequestWebsocketWrite();
  if (!browser_paused) return;

  const std::lock_guard lock(mutex);
  // A wake can come for other reasons while the inbox is still full, and the pause then stays.
  if (MustPauseBrowser()) return;
  browser_paused = false;
  // Lifts the same user-set pause that the 0 in SendDaemon began.
  lws_rx_flow_control(wsi, LWS_RXFLOW_REASON_APPLIES_ENABLE | LWS_RXFLOW_REASON_USER_BOOL |
                               LWS_RXFLOW_REASON_FLAG_PROCESS_NOW);
}

void RemoteDesktopTask::Terminate() {
  const std::lock_guard lock(mutex);
  // Taking the mutex waits for any thread that is using `context` or `websocket_fd` under it,
  // before the caller goes on to close them.
  websocket_closed = true;
  WakeWorker();
}

void RemoteDesktopTask::WakeWorker() { eventfd_write(worker_alarm.Get(), 1); }

void RemoteDesktopTask::WakeWebsocketService() {
  const std::lock_guard lock(mutex);
  if (!websocket_closed) lws_cancel_service(context);
}

void RemoteDesktopTask::CloseWebsocketConnection() {
  // Set before the wake, so that AttendWebsocket finds it.
  close_requested = true;
  WakeWebsocketService();
}

void RemoteDesktopTask::MarkSockets() {
  if (const std::lock_guard lock(mutex); !HasBothSockets()) return;
  const std::unique_lock held = record.HoldMarks();
  if (!held) return;
  const RemoteDesktopTC marks = MarksOf(conn_info);

  // The tool ran without the mutex, so as not to hold up the service thread, and either socket may
  // have closed meanwhile. `marked` is set only when both marks are on.
  const std::lock_guard lock(mutex);
  if (!HasBothSockets()) return;
  marks.MarkUploadMark(guacd_fd.Get());
  marks.MarkDownloadMark(websocket_fd);
  marked = true;
}

// False means that a mark was read and differs. A session that is unmarked, has lost a socket or
// whose marks the tool cannot give passes as true.
bool RemoteDesktopTask::CheckSockets() {
  if (const std::lock_guard lock(mutex); !HasBothSockets() || !marked) return true;
  const std::unique_lock held = record.HoldMarks();
  if (!held) return true;
  RemoteDesktopTC marks;
  try {
    marks = MarksOf(conn_info);
  } catch (const RemoteDesktopException& error) {
    TUNVEX_ERROR("Get Mark Info Fail: %s", error.what());
    return true;
  }
  const std::lock_guard lock(mutex);
  return !HasBothSockets() || marks.CheckSocketMark(guacd_fd.Get(), websocket_fd);
}

}  // namespace VOSK::Tunvex
