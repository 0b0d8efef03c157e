/*
 * Quotes texts for SQL and fills a pattern's question marks with finished values from left to
 * right.
 */
#include "utils/sql.h"

#include <algorithm>
#include <stdexcept>

#include "include/exception.h"
#include "include/log.h"

namespace VOSK::Tunvex::detail {

std::string ToSql(const DbBase& db, const std::string& text) {
  // Cut short at a NUL, the text would match or overwrite another one.
  if (text.find('\0') != std::string::npos) {
    TUNVEX_FAIL(TunvexException, "Failed to escape string: invalid argument");
  }
  return "'" + db.EscapeString(text.c_str()) + "'";
}

Sql Substitute(std::string_view pattern, std::initializer_list<std::string> values) {
  // Equal counts guarantee that each find below hits a mark.
  if (static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '?')) != values.size()) {
    throw std::logic_error("Wrong number of values for: " + std::string(pattern));
  }
  Sql sql;
  for (const std::string& value : values) {
    const size_t mark = pattern.find('?');
    sql.text.append(pattern.substr(0, mark)).append(value);
    // The search resumes behind the mark, so a "?" within a value stays text: "a = ?" with '?'
    // gives a = '?'.
    pattern.remove_prefix(mark + 1);
  }
  sql.text.append(pattern);
  return sql;
}

}  // namespace VOSK::Tunvex::detail
