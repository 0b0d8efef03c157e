#include "webportal/sites_db_helper.h"

#include "platform/base/text.h"
#include "utils/clock.h"
#include "utils/cnt_db_helper.h"
#include "utils/database.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

// Name by name: over the whole list, all between the first and the last backslash would go.
std::string UnescapeNames(std::string_view list) {
  std::vector<std::string> names;
  for (const std::string_view name : vosk::Split(list, ',')) {
    names.push_back(Utils::StripDuplicateEsacpeChar(std::string(name)));
  }
  return vosk::Join(names, ",");
}

}  // namespace

void SitesDbHelper::ListSites(std::vector<Site>& out) {
  Database db({.failed_message = "Failed to list connected sites"});
  FetchSites(db.Run("SELECT target, GROUP_CONCAT(username, ',') AS username, COUNT(*) AS count "
                    "FROM connectivity_webportal JOIN connectivity USING (cid) "
                    "WHERE connectivity_webportal.time_stop = ? AND status = 0 GROUP BY target",
                    kStillOnline),
             out);
}

void SitesDbHelper::FetchSites(const DbResult& rows, std::vector<Site>& out) {
  out.clear();
  for (const DbRow& row : rows) {
    out.push_back(
        {row.Text("target"), UnescapeNames(row.Text("username")), row.Number<int32_t>("count")});
  }
}

void SitesDbHelper::CheckAbnormalCntWP() {
  Database db({.open_message = "Failed to open database",
               .open_log = "Failed to open database",
               .failed = ThrowAs<TunvexException>});
  db.Run("UPDATE connectivity_webportal SET time_stop = ? WHERE time_stop = ?", Clock::Get().Now(),
         kStillOnline);
}

}  // namespace VOSK::Tunvex
