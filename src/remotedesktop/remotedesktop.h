#pragma once

#include <string>

#include <json/value.h>

#include "utils/thread_pool.h"

namespace VOSK::Tunvex {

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

  // Not ended with the object: at exit, that would wait for every open session.
  ThreadPool* thread_pool_ = nullptr;
};

}  // namespace VOSK::Tunvex
