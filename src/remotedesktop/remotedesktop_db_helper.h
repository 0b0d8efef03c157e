#pragma once

#include <string>
#include <vector>

#include "utils/db_base.h"

namespace VOSK::Tunvex {

// The targets that a user has opened through the gateway. Failures are thrown as DBException.
class RemoteDesktopDbHelper {
 public:
  struct Connection {
    std::string hostname;
    int port = 0;
    int time_start = 0;  // of the newest session, in seconds since the epoch

    bool operator==(const Connection&) const = default;
  };

  virtual ~RemoteDesktopDbHelper() = default;

  // One entry for each host and port.
  static void ListRecentConnection(const std::string& user, std::vector<Connection>& out);
  // From rows of "target", a session's signature, and "time_start". A time that is no 32-bit number
  // throws what std::stoi does.
  static void FetchRecentConnectList(const DbResult& rows, std::vector<Connection>& out);
};

}  // namespace VOSK::Tunvex
