#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "remotedesktop/conn_info.h"
#include "remotedesktop/gateway_budget.h"
#include "utils/thread_pool.h"

struct lws;
struct lws_context;

namespace VOSK::Tunvex {

class RemoteDesktopTask;

// The remote-desktop gateway. The gateway program runs the one object of GetRemoteDesktop; everyone
// else builds a throw-away object for its settings. Failures are thrown as TunvexException;
// starting and stopping block until the script has ended.
class RemoteDesktop {
 public:
  RemoteDesktop() { LoadConfig(); }
  virtual ~RemoteDesktop() = default;

  static RemoteDesktop& GetRemoteDesktop();

  // Never throws: the first number that cannot be read is logged, and ends the loading.
  void LoadConfig();
  // Stores `enable`, `https_port`, `deny_duplicate_login` and `allow_save_auth` only.
  void SaveConfig() const;
  void GetConfig(Json::Value& out) const;

  void Start();
  void Stop();
  void Restart();

  // Has the system web server serve the gateway on `https_port`, and give that port up.
  void EnableAltPort() const;
  void DisableAltPort() const;

  void CreateThreadPool();
  // Blocks until the pool's queue is finished.
  void RunThreadPool();
  // Closes every session and waits for the workers, which end as their websockets do.
  void DelThreadPool();

  // The websocket server (remotedesktop_websocket.cpp). The thread that runs it is the service
  // thread. Whatever takes a websocket is for that thread alone.

  void ConfigWebsocketServer();
  // Configures the server unless that is done, and serves until it is stopped or fails.
  void RunWebsocketServer();
  // From any thread. The server closes every websocket before it returns.
  void StopWebsocketServer();
  // `reason` is an lws_callback_reasons. -1 closes the websocket.
  static int WebsocketCallback(lws* wsi, int reason, void* user, void* in, size_t len);
  // One whole message, without waiting: it fails for a browser that is not reading.
  static int SendWebsocketCmd(lws* wsi, const char* data, size_t length);
  void ScheduleWebsocketWrites();

  // Admission (remotedesktop_admission.cpp).

  // Before the upgrade: false for a page of another site, which the browser gives the user's
  // cookie all the same. A websocket without an Origin header passes.
  static bool IsFromThisSite(lws* wsi);
  // A refusal is logged, sent to the browser, and thrown as RemoteDesktopException.
  static void WebsocketOpenHandler(lws* wsi);
  static bool GetLoginUserInfo(lws* wsi, std::string& sid, char* user, int size,
                               std::string& client_ip);
  static std::string GetSession(const std::string& cookies);
  static void GetConnectId(lws* wsi, std::string& conn_id);
  bool IsUserDuplicate(const std::string& user) const;
  bool IsLoginAccountFulled(const char* user) const;
  void AddConnectionTask(lws* wsi, const std::string& user, const std::string& sid,
                         const std::string& client_ip);

  // The session list (remotedesktop_sessions.cpp). A task lives while the list or a worker has it.

  using Task = std::shared_ptr<RemoteDesktopTask>;

  static void WebsocketCloseHandler(lws* wsi);
  void DelConnectionTask(lws* wsi);
  // The last session that matches; none is a RemoteDesktopException.
  Task GetRemoteDesktopTask(lws* wsi) const;
  Task GetRemoteDesktopTask(const std::string& user, const std::string& host, int port) const;
  // These two return before the sessions have closed. One that is being admitted meanwhile is
  // closed as soon as it is listed.
  void KickConnection(const std::string& user, const std::string& host, int port);
  void UserLogout(const std::string& sid);
  // A timer's pass, for any thread: closes the websockets that have sent nothing for 30 s, or have
  // not finished the login exchange in 5 minutes, so that they give their places up.
  void CloseSilentSessions();
  // These two run the package tool for every session.
  bool CheckMark();
  void RebuildMark();

  bool enable = false;
  int websocket_port = 0;
  int https_port = 0;
  std::string guacd_ip;
  int guacd_port = 0;
  int max_connections = 0;  // distinct users, not sessions
  bool deny_duplicate_login = false;
  bool allow_save_auth = false;

 private:
  // A running session keeps a worker to itself.
  static constexpr int kMaxSessions = 20;
  // What the open sessions together may take of the device. guacd keeps each session in a process
  // of its own, sized by its display: the displays together take no more than 1 GB of its memory.
  // Uploads are written where the saved connection says, on the device's disk or in its memory.
  static constexpr int64_t kMiB = int64_t{1} << 20;
  static constexpr GatewayBudget::Limits kBudget = {
      .display_bytes = 1024 * kMiB, .upload_bytes = 512 * kMiB, .session_upload_bytes = 256 * kMiB};

  void Admit(lws* wsi);
  void Receive(lws* wsi, std::string_view piece);
  void DescribeTarget(const RemoteDesktopTask& task) const;
  void StartSession(const Task& task, std::string_view answer);
  // False when there is no pool to take it.
  bool HandToWorker(std::function<void()> job);
  // A copy of the list, so that nobody keeps the service thread waiting for the lock.
  std::vector<Task> Sessions() const;
  // With the lock held.
  uint32_t GetConnectionIdx(lws* wsi) const;
  uint32_t GetConnectionIdx(const std::string& user, const std::string& host, int port) const;

  using Matcher = std::function<bool(const ConnInfo&)>;
  // Each admission begins afresh: what a websocket that never reached it was kept for goes.
  void SetAdmitting(bool admitting);
  // With the lock held exclusively.
  void ListSession(const Task& task);
  // For a kick or logout that may arrive while a websocket is admitted.
  void RememberDuringAdmission(Matcher matches);

  std::string host_name_;
  std::atomic<bool> stop_requested_ = false;
  // Guards the three members below. Only the service thread changes the list and the context.
  mutable std::shared_mutex lock_;
  std::vector<Task> sessions_;
  // Whether the service thread is admitting a websocket, and what the kicks and logouts that
  // arrived meanwhile were for.
  bool admitting_ = false;
  std::vector<Matcher> missed_;
  lws_context* context_ = nullptr;
  GatewayBudget budget_{kBudget};
  // Not ended with the object: at exit, that would wait for every open session.
  ThreadPool* thread_pool_ = nullptr;
};

}  // namespace VOSK::Tunvex
