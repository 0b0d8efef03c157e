#include "remotedesktop/remotedesktop_db_helper.h"

#include <algorithm>
#include <map>

#include "include/enum_utilities.h"
#include "remotedesktop/conn_info.h"
#include "utils/database.h"

namespace VOSK::Tunvex {

void RemoteDesktopDbHelper::ListRecentConnection(const std::string& user,
                                                 std::vector<Connection>& out) {
  Database db({.failed_message = "Failed to list recent connections"});
  FetchRecentConnectList(db.Run("SELECT signature AS target, max(time_start) AS time_start "
                                "FROM connectivity WHERE pid = ? AND username = ? GROUP BY target",
                                TUNVEX_VPN_RDP, user),
                         out);
}

// A signature begins with the web login's id, so one target has a row for each login.
void RemoteDesktopDbHelper::FetchRecentConnectList(const DbResult& rows,
                                                   std::vector<Connection>& out) {
  out.clear();
  std::map<std::string, size_t> positions;
  for (const DbRow& row : rows) {
    const auto signature = RemoteDesktopSignature::Parse(row.Text("target"));
    const int time_start = std::stoi(row.Text("time_start"));
    const auto [position, is_new] = positions.try_emplace(signature.Target(), out.size());
    if (is_new) out.push_back({signature.hostname, signature.port, time_start});
    int& newest = out[position->second].time_start;
    newest = std::max(newest, time_start);
  }
}

}  // namespace VOSK::Tunvex
