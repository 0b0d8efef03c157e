/*
 * Builds the sorting and paging tail of a SQL statement, and checks a search's sort column and
 * direction before they go into it.
 */
#include "utils/paging.h"

#include <algorithm>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/text.h"

namespace VOSK::Tunvex {

std::string Paging::GetSqlOrderLimit(const DbBase& db) const {
  std::string clause;
  if (!order_by.empty() && !order.empty()) {
    clause =
        " ORDER BY " + db.EscapeString(order_by.c_str()) + " " + db.EscapeString(order.c_str());
  }
  // SQL has no OFFSET without a LIMIT.
  if (limit >= 0 || offset >= 0) clause += vosk::Format(" LIMIT %d", std::max(limit, -1));
  // Limit -1 with offset 20 gives " LIMIT -1 OFFSET 20".
  if (offset >= 0) clause += vosk::Format(" OFFSET %d", offset);

  // The bound covers this clause alone, not the statement it is appended to.
  if (clause.size() < DbBase::MAX_SQL_CMD_LEN) return clause;
  TUNVEX_THROW(TunvexException("Failed to compose a SQL command"),
               "Failed to compose a SQL command, command length: %zu", clause.size());
}

bool Paging::SortsByOneOf(std::span<const std::string_view> columns) const {
  // Without a column no ORDER BY is written, so the direction goes unchecked.
  if (order_by.empty()) return true;
  if (std::find(columns.begin(), columns.end(), order_by) == columns.end()) {
    TUNVEX_ERROR("Invalid DB column name: %s", order_by.c_str());
    return false;
  }
  // An empty direction passes, and GetSqlOrderLimit then leaves out the ORDER BY even when a
  // column is set.
  const std::string direction = vosk::ToLower(order);
  return direction.empty() || direction == "asc" || direction == "desc";
}

}  // namespace VOSK::Tunvex
