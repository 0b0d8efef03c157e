/*
 * Serves the browser's end of remote desktop sessions through libwebsockets: one loop services the
 * context, and the library's events go through a callback to the gateway or the session's task.
 * Until a task runs, incoming pieces are joined into messages: "connected" is answered with the
 * saved login details, and "user" stores the login and hands the task to a worker. From then on,
 * pieces go to the daemon as they come. The context pointer is shared with the thread that stops
 * the server, under lock_.
 */
#include <algorithm>
#include <utility>

#include <libwebsockets.h>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_task.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kCertificate[] = TUNVEX_ETC "/certificate/default_ca.crt";
constexpr char kPrivateKey[] = TUNVEX_ETC "/certificate/default_ca.key";
constexpr char kCiphers[] = "AES256-SHA:AES128-SHA:HIGH:!DSS:!aNULL";
constexpr long kTlsOptions = 0x80000854;  // OpenSSL 1.1's SSL_OP_ALL
constexpr size_t kBufferSize = 285440;
constexpr int kServiceWaitMs = 30;

constexpr int kKeepOpen = 0;
constexpr int kClose = -1;

int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  return RemoteDesktop::WebsocketCallback(wsi, reason, user, in, len);
}

// The empty entry ends the list. A message larger than the receive buffer reaches the callback in
// several pieces.
constexpr lws_protocols kProtocols[] = {{"voskrdp", Callback, kBufferSize, kBufferSize}, {}};

lws_context* CreateContext(int port, const std::string& host_name) {
  lws_context_creation_info info{};
  info.port = port;
  info.protocols = kProtocols;
  info.ssl_cert_filepath = kCertificate;
  info.ssl_private_key_filepath = kPrivateKey;
  info.ssl_cipher_list = kCiphers;
  info.ssl_options_set = kTlsOptions;
  info.gid = -1;
  info.uid = -1;
  info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_PEER_CERT_NOT_REQUIRED |
                 LWS_SERVER_OPTION_SKIP_SERVER_CANONICAL_NAME;
  info.vhost_name = host_name.c_str();
  // A browser that vanishes without closing is noticed after about the idle time plus the probes
  // times their interval.
  info.ka_time = RemoteDesktopTask::kKeepAliveIdle;
  info.ka_probes = RemoteDesktopTask::kKeepAliveProbes;
  info.ka_interval = RemoteDesktopTask::kKeepAliveInterval;
  lws_set_log_level(LLL_ERR | LLL_WARN, lwsl_emit_syslog);
  return lws_create_context(&info);
}

// No exception may pass through the library. False when `work` threw one.
template <class Work>
bool Attempt(const char* what, Work work, SourceLine where = SourceLine::Here()) {
  try {
    work();
    return true;
  } catch (const std::exception& error) {
    WriteLog(where, LOG_ERR, "%s failed: %s", what, error.what());
    return false;
  }
}

int Open(lws* wsi) {
  try {
    RemoteDesktop::WebsocketOpenHandler(wsi);
    return kKeepOpen;
  } catch (const std::exception&) {
    return kClose;
  }
}

int Flush(const RemoteDesktop& gateway, lws* wsi) {
  const auto flush = [&] { gateway.GetRemoteDesktopTask(wsi)->FlushWebsocket(); };
  return Attempt("Flush websocket", flush) ? kKeepOpen : kClose;
}

// A pong repeats its ping's payload and frames keep their order, so a farewell that comes back
// shows that the browser has received what was sent before it. If the check throws, `done` stays
// false and the connection is kept.
int TakePong(const RemoteDesktop& gateway, lws* wsi, std::string_view pong) {
  bool done = false;
  Attempt("Process message", [&] { done = gateway.GetRemoteDesktopTask(wsi)->IsFarewell(pong); });
  if (!done) return kKeepOpen;
  lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
  return kClose;
}

struct TargetUser {
  explicit TargetUser(const RemoteDesktopTask& task) {
    task.GetTargetUser(client, username, password, save_auth, protocol);
  }

  std::string client, username, password, save_auth, protocol;
};

}  // namespace

void RemoteDesktop::ConfigWebsocketServer() {
  // The library keeps the pointer, not the text.
  host_name_ = WebPortal().conf.domain_name;
  lws_context* const context = CreateContext(websocket_port, host_name_);
  if (context == nullptr) TUNVEX_FAIL(RemoteDesktopException, "Config websocket server failed");
  const std::unique_lock lock(lock_);
  context_ = context;
}

void RemoteDesktop::RunWebsocketServer() {
  try {
    if (context_ == nullptr) ConfigWebsocketServer();
    while (!stop_requested_) lws_service(context_, kServiceWaitMs);
  } catch (const RemoteDesktopException&) {
    // Logged where it was thrown.
  } catch (...) {
    TUNVEX_ERROR("Unknown error");
  }
  // The pointer is cleared under the lock, so StopWebsocketServer can't reach a context that is
  // being destroyed. The lock is let go first because destroying the context closes its
  // connections and so runs callbacks, which may need lock_ themselves.
  std::unique_lock lock(lock_);
  lws_context* const context = std::exchange(context_, nullptr);
  lock.unlock();
  if (context != nullptr) lws_context_destroy(context);
  TUNVEX_LOG(LOG_INFO, "Websocket server close");
}

void RemoteDesktop::StopWebsocketServer() {
  // The flag is set before the wake-up, so the loop finds it when lws_service returns. The shared
  // lock keeps RunWebsocketServer from destroying the context during the call.
  stop_requested_ = true;
  const std::shared_lock lock(lock_);
  if (context_ != nullptr) lws_cancel_service(context_);
}

int RemoteDesktop::WebsocketCallback(lws* wsi, int reason, void* /*user*/, void* in, size_t len) {
  RemoteDesktop& gateway = GetRemoteDesktop();
  const auto bytes = [&] { return std::string_view(static_cast<char*>(in), len); };
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // Comes before the handshake is answered, so closing here refuses the upgrade.
      if (!IsFromThisSite(wsi)) return kClose;
      // From here, kicks and logouts are kept for this websocket until it is listed.
      gateway.SetAdmitting(true);
      return kKeepOpen;
    case LWS_CALLBACK_ESTABLISHED:
      return Open(wsi);
    case LWS_CALLBACK_CLOSED:
      Attempt("Process message", [&] { WebsocketCloseHandler(wsi); });
      return kKeepOpen;
    case LWS_CALLBACK_RECEIVE:
      Attempt("Process message", [&] { gateway.Receive(wsi, bytes()); });
      return kKeepOpen;
    case LWS_CALLBACK_RECEIVE_PONG:
      return TakePong(gateway, wsi, bytes());
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return Flush(gateway, wsi);
    // Follows lws_cancel_service and names no session, so the whole list is gone through. The
    // library wants writes to be requested on its service thread, which is where this runs.
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      Attempt("Schedule websocket write", [&] { gateway.ScheduleWebsocketWrites(); });
      return kKeepOpen;
    default:
      return kKeepOpen;
  }
}

// The library puts the frame header into the LWS_PRE bytes before the payload, hence the copy. A
// choked socket counts as a failure, since nothing here keeps the data for later.
int RemoteDesktop::SendWebsocketCmd(lws* wsi, const char* data, size_t length) {
  std::vector<unsigned char> frame(LWS_PRE + length);
  unsigned char* const payload = frame.data() + LWS_PRE;
  std::copy_n(data, length, payload);
  const int written =
      lws_send_pipe_choked(wsi) != 0 ? -1 : lws_write(wsi, payload, length, LWS_WRITE_BINARY);
  if (written < 0) throw RemoteDesktopException("Websocket sent failed.");
  return written;
}

void RemoteDesktop::ScheduleWebsocketWrites() {
  const std::shared_lock lock(lock_);
  for (const Task& task : sessions_) task->AttendWebsocket();
}

void RemoteDesktop::Receive(lws* wsi, std::string_view piece) {
  const Task task = GetRemoteDesktopTask(wsi);
  task->heard = true;
  if (task->running) return task->SendDaemon(piece.data(), static_cast<int>(piece.size()));

  // A message is complete when its last frame has no bytes left to come. A 300-byte frame
  // delivered as 200 and 100 gives false, then true.
  const bool last = lws_is_final_fragment(wsi) != 0 && lws_remaining_packet_payload(wsi) == 0;
  const std::optional<std::string> message = task->AssembleMessage(piece, last);
  if (!message) return;
  // Guacamole writes an element's length before it: 9 for "connected", 4 for "user".
  if (message->starts_with("9.connected")) DescribeTarget(*task);
  if (message->starts_with("4.user")) StartSession(task, *message);
}

// A saved password is not sent: the browser gets a marker in its place, or an empty element when
// none is saved.
void RemoteDesktop::DescribeTarget(const RemoteDesktopTask& task) const {
  const TargetUser saved(task);
  const std::string reply =
      guacamole::Encode({"user", saved.client, saved.username,
                         saved.password.empty() ? "" : std::string(guacamole::kSavedPassword),
                         allow_save_auth ? saved.save_auth : "hide", saved.protocol});
  SendWebsocketCmd(task.Websocket(), reply.data(), reply.size());
}

void RemoteDesktop::StartSession(const Task& task, std::string_view answer) {
  const std::optional<guacamole::Instruction> login = guacamole::Parse(answer);
  // The opcode, the user name and the password: "4.user,3.bob,2.pw;" has three elements.
  if (!login || login->size() != 3) throw RemoteDesktopException("Malformed user instruction.");
  const std::string& username = (*login)[1];
  // Read before SetTargetUser replaces it. The browser was given a marker instead of the saved
  // password, so the saved pair has to go along with its answer.
  const TargetUser saved(*task);
  task->SetTargetUser(
      username, guacamole::PasswordFor(username, (*login)[2], {saved.username, saved.password}));
  // Set before the hand-over, so that what the browser sends next goes to the daemon and can't
  // start the session a second time.
  task->running = true;
  if (!HandToWorker([task] { task->Run(); })) task->CloseWebsocketConnection();
}

}  // namespace VOSK::Tunvex
