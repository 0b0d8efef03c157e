#include <algorithm>
#include <memory>
#include <set>

#include <libwebsockets.h>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/ipv4.h"
#include "remotedesktop/remotedesktop.h"
#include "remotedesktop/remotedesktop_task.h"
#include "traffic/block_db_helper.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kTextSize = 1024;

bool IsBlocked(const ConnInfo& info) {
  std::vector<std::string> blocked;
  BlockDbHelper::GetUserBlockAddressList(info.user, blocked);
  return info.Signature().IsToOneOf(blocked);
}

[[noreturn]] void Refuse(lws* wsi, const char* reason) {
  TUNVEX_ERROR("Add connection failed: %s", reason);
  const std::string error = guacamole::Encode({"vosk_error", reason});
  RemoteDesktop::SendWebsocketCmd(wsi, error.data(), error.size());
  throw RemoteDesktopException();
}

}  // namespace

bool RemoteDesktop::IsFromThisSite(lws* wsi) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) == 0) return true;
  char origin[kTextSize] = {};
  char host[kTextSize] = {};
  const bool same = lws_hdr_copy(wsi, origin, sizeof origin, WSI_TOKEN_ORIGIN) >= 0 &&
                    lws_hdr_copy(wsi, host, sizeof host, WSI_TOKEN_HOST) >= 0 &&
                    IsSameHost(origin, host);
  if (!same) TUNVEX_ERROR("Add connection failed: %s", "Origin is another site");
  return same;
}

void RemoteDesktop::WebsocketOpenHandler(lws* wsi) {
  try {
    GetRemoteDesktop().Admit(wsi);
  } catch (const RemoteDesktopException& refusal) {
    Refuse(wsi, refusal.what());
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Unexcpeted exception: %s", error.what());
    Refuse(wsi, "");
  }
}

// The admission began before the upgrade was answered, so that the browser cannot act first.
void RemoteDesktop::Admit(lws* wsi) {
  const auto admitted = [](RemoteDesktop* gateway) { gateway->SetAdmitting(false); };
  const std::unique_ptr<RemoteDesktop, decltype(admitted)> admission(this, admitted);
  if (sessions_.size() >= kMaxSessions) throw RemoteDesktopException("Thread pool fulled");

  std::string sid;
  std::string client_ip;
  char user[kTextSize] = {};
  if (!GetLoginUserInfo(wsi, sid, user, sizeof user, client_ip)) {
    throw RemoteDesktopException("Get login name failed.");
  }
  if (!Utils::HasPriv(user, TUNVEX_VPN_RDP, "0.0.0.0")) {
    throw RemoteDesktopException("Permission deny");
  }
  if (IsLoginAccountFulled(user)) throw RemoteDesktopException("Login account fulled");
  if (deny_duplicate_login && IsUserDuplicate(user)) {
    throw RemoteDesktopException("Duplicated login");
  }
  AddConnectionTask(wsi, user, sid, client_ip);
}

void RemoteDesktop::SetAdmitting(bool admitting) {
  const std::unique_lock lock(lock_);
  admitting_ = admitting;
  missed_.clear();
}

bool RemoteDesktop::GetLoginUserInfo(lws* wsi, std::string& sid, char* user, int size,
                                     std::string& client_ip) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_COOKIE) == 0) {
    TUNVEX_ERROR("no cookie exist");
    return false;
  }
  char cookies[kTextSize] = {};
  if (lws_hdr_copy(wsi, cookies, sizeof cookies, WSI_TOKEN_HTTP_COOKIE) < 0) return false;
  sid = GetSession(cookies);

  char peer[kTextSize] = {};
  lws_get_peer_simple(wsi, peer, sizeof peer);
  client_ip = vosk::Unmapped(peer);
  return !sid.empty() && Utils::CheckLoginBySid(sid.c_str(), client_ip.c_str(), user, size) > 0;
}

std::string RemoteDesktop::GetSession(const std::string& cookies) {
  return FindLoginCookie(cookies);
}

void RemoteDesktop::GetConnectId(lws* wsi, std::string& conn_id) {
  // The buffer gets the argument's name too; the result points behind that.
  char argument[kTextSize] = {};
  const char* const value = lws_get_urlarg_by_name(wsi, "ID=", argument, sizeof argument);
  if (value == nullptr) throw RemoteDesktopException("Get connection id failed.");
  conn_id = value;
}

bool RemoteDesktop::IsUserDuplicate(const std::string& user) const {
  const std::shared_lock lock(lock_);
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const Task& task) { return task->Info().user == user; });
}

// A negative setting is a limit that nobody reaches.
bool RemoteDesktop::IsLoginAccountFulled(const char* user) const {
  std::set<std::string> users = {user};
  for (const Task& task : Sessions()) users.insert(task->Info().user);
  return static_cast<uint32_t>(max_connections) < users.size();
}

void RemoteDesktop::AddConnectionTask(lws* wsi, const std::string& user, const std::string& sid,
                                      const std::string& client_ip) {
  std::shared_ptr<RemoteDesktopTask> task;
  try {
    ConnInfo info = {.user = user,
                     .client_ip = client_ip,
                     .guacd_ip = guacd_ip,
                     .guacd_port = guacd_port,
                     .sid = sid};
    GetConnectId(wsi, info.conn_id);
    task = std::make_shared<RemoteDesktopTask>(wsi, std::move(info));
    if (IsBlocked(task->Info())) {
      throw RemoteDesktopException("This user has no privilege to access this address");
    }
  } catch (const RemoteDesktopException& error) {
    TUNVEX_THROW(RemoteDesktopException(), "Add connection to thread pool failed: %s",
                 error.what());
  }
  if (!task->Allot(budget_)) {
    throw RemoteDesktopException("The device has no memory left for another session's display");
  }
  task->Record().LogConnected();
  const std::unique_lock lock(lock_);
  ListSession(task);
}

}  // namespace VOSK::Tunvex
