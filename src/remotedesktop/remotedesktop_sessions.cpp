#include <algorithm>
#include <utility>

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_task.h"

namespace VOSK::Tunvex {
namespace {

template <class Matches>
uint32_t LastIndex(const std::vector<RemoteDesktop::Task>& tasks, Matches matches,
                   const char* failure) {
  const auto found = std::find_if(tasks.rbegin(), tasks.rend(), matches);
  if (found == tasks.rend()) throw RemoteDesktopException(failure);
  return tasks.rend() - found - 1;
}

}  // namespace

// Closing the record waits for the database and the package tool, so a worker does it. There is
// one to spare, if only the one that this session is giving up.
void RemoteDesktop::WebsocketCloseHandler(lws* wsi) {
  RemoteDesktop& gateway = GetRemoteDesktop();
  try {
    const Task task = gateway.GetRemoteDesktopTask(wsi);
    gateway.DelConnectionTask(wsi);
    const auto close = [task, now = Clock::Get().Now()] { task->Record().Close(now); };
    if (!gateway.HandToWorker(close)) close();
  } catch (const RemoteDesktopException& error) {
    TUNVEX_ERROR("Delete connection failed: %s", error.what());
  }
}

void RemoteDesktop::DelConnectionTask(lws* wsi) {
  const std::unique_lock lock(lock_);
  try {
    const auto entry = sessions_.begin() + GetConnectionIdx(wsi);
    (*entry)->Terminate();
    sessions_.erase(entry);
  } catch (const RemoteDesktopException&) {
    TUNVEX_ERROR("Del connection from list failed.");
  }
}

uint32_t RemoteDesktop::GetConnectionIdx(lws* wsi) const {
  const auto matches = [&](const Task& task) { return task->Websocket() == wsi; };
  return LastIndex(sessions_, matches, "Target connection is not in list.");
}

// A session that is closing is passed over, so that two kicks in a row end two sessions.
uint32_t RemoteDesktop::GetConnectionIdx(const std::string& user, const std::string& host,
                                         int port) const {
  const auto matches = [&](const Task& task) {
    const ConnInfo& info = task->Info();
    return info.user == user && info.hostname == host && info.port == port && !task->IsClosing();
  };
  return LastIndex(sessions_, matches, "Target is not in connection list.");
}

RemoteDesktop::Task RemoteDesktop::GetRemoteDesktopTask(lws* wsi) const {
  const std::shared_lock lock(lock_);
  return sessions_[GetConnectionIdx(wsi)];
}

RemoteDesktop::Task RemoteDesktop::GetRemoteDesktopTask(const std::string& user,
                                                        const std::string& host, int port) const {
  const std::shared_lock lock(lock_);
  return sessions_[GetConnectionIdx(user, host, port)];
}

std::vector<RemoteDesktop::Task> RemoteDesktop::Sessions() const {
  const std::shared_lock lock(lock_);
  return sessions_;
}

void RemoteDesktop::ListSession(const Task& task) {
  sessions_.push_back(task);
  const auto matches = [&](const Matcher& missed) { return missed(task->Info()); };
  if (std::any_of(missed_.begin(), missed_.end(), matches)) task->CloseWebsocketConnection();
}

// First, so that a session is either listed already when the list is looked at, or it finds this.
void RemoteDesktop::RememberDuringAdmission(Matcher matches) {
  const std::unique_lock lock(lock_);
  if (admitting_) missed_.push_back(std::move(matches));
}

void RemoteDesktop::KickConnection(const std::string& user, const std::string& host, int port) {
  RememberDuringAdmission([=](const ConnInfo& info) {
    return info.user == user && info.hostname == host && info.port == port;
  });
  try {
    GetRemoteDesktopTask(user, host, port)->CloseWebsocketConnection();
  } catch (const RemoteDesktopException& error) {
    TUNVEX_ERROR("Del connection from list failed: %s.", error.what());
  }
}

void RemoteDesktop::UserLogout(const std::string& sid) {
  RememberDuringAdmission([=](const ConnInfo& info) { return info.sid == sid; });
  for (const Task& task : Sessions()) {
    if (task->Info().sid == sid) task->CloseWebsocketConnection();
  }
}

void RemoteDesktop::CloseSilentSessions() {
  constexpr std::chrono::seconds kFirstWordTimeout{30};
  // A person may be typing a password.
  constexpr std::chrono::minutes kLoginTimeout{5};
  const Clock::TimePoint now = Clock::Get().Steady();
  for (const Task& task : Sessions()) {
    if (task->running || task->IsClosing()) continue;
    const Clock::Duration waited =
        std::chrono::duration_cast<Clock::Duration>(now - task->admitted_at);
    if (!task->heard && waited >= kFirstWordTimeout) {
      TUNVEX_LOG(LOG_INFO, "Close a websocket that has sent nothing for 30 s");
    } else if (waited >= kLoginTimeout) {
      TUNVEX_LOG(LOG_INFO, "Close a websocket that has not logged in for 5 minutes");
    } else {
      continue;
    }
    task->CloseWebsocketConnection();
  }
}

bool RemoteDesktop::CheckMark() {
  const std::vector<Task> tasks = Sessions();
  return std::all_of(tasks.begin(), tasks.end(),
                     [](const Task& task) { return task->CheckSockets(); });
}

void RemoteDesktop::RebuildMark() {
  for (const Task& task : Sessions()) {
    try {
      task->MarkSockets();
    } catch (const RemoteDesktopException& error) {
      TUNVEX_ERROR("Rebuild Upload/Download Mark Fail: %s", error.what());
    }
  }
}

bool RemoteDesktop::HandToWorker(std::function<void()> job) {
  const std::shared_lock lock(lock_);
  return thread_pool_ != nullptr && thread_pool_->AddJob(std::move(job));
}

// The pool goes out of reach first, so that no session can start behind the closing of the rest.
void RemoteDesktop::DelThreadPool() {
  std::unique_lock lock(lock_);
  const std::unique_ptr<ThreadPool> pool(std::exchange(thread_pool_, nullptr));
  lock.unlock();
  for (const Task& task : Sessions()) task->CloseWebsocketConnection();
}

}  // namespace VOSK::Tunvex
