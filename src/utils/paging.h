#pragma once

#include <span>
#include <string>
#include <string_view>

#include "utils/db_base.h"

namespace VOSK::Tunvex {

// The sorting and paging of a search.
struct Paging {
  int limit = -1;   // -1: none
  int offset = -1;  // -1: none
  std::string order_by;
  std::string order;  // ASC or DESC, in any case

  // The ORDER BY, LIMIT and OFFSET clauses, or nothing. Only for a search that is valid: the column
  // and the direction stand outside quotes, where escaping is no protection.
  std::string GetSqlOrderLimit(const DbBase& db) const;

 protected:
  bool SortsByOneOf(std::span<const std::string_view> columns) const;
};

}  // namespace VOSK::Tunvex
