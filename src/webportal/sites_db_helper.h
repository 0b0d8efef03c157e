#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/db_base.h"

namespace VOSK::Tunvex {

// A web site that is in use through the web portal.
struct Site {
  std::string target;
  std::string username;  // one name for each open connection, with commas between them
  int32_t count = 0;
};

// The web portal's connections, which the reverse proxy records. Failures are thrown as
// TunvexException, and leave the output as it was.
class SitesDbHelper {
 public:
  virtual ~SitesDbHelper() = default;

  static void ListSites(std::vector<Site>& out);
  static void FetchSites(const DbResult& rows, std::vector<Site>& out);
  // Closes every connection to a site that is still open. The users' own connection records stay.
  static void CheckAbnormalCntWP();
};

}  // namespace VOSK::Tunvex
