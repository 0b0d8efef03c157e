#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/db_base.h"

namespace VOSK::Tunvex {

struct CustomRule {
  int32_t cr_id = 0;  // given by the database
  std::string src_url;
  std::string dst_url;
};

// The web portal's custom rules. A write stores its whole list or, throwing TunvexException,
// nothing of it. An id that no rule has is no failure.
class CustomRuleDbHelper {
 public:
  virtual ~CustomRuleDbHelper() = default;

  static void ListCustomRule(std::vector<CustomRule>& out);
  static void AddCustomRule(const std::vector<CustomRule>& rules);
  static void UpdateCustomRule(const std::vector<CustomRule>& rules);
  static void DelCustomRule(const std::vector<CustomRule>& rules);
  static void FetchCustomRule(const DbResult& rows, std::vector<CustomRule>& out);
};

}  // namespace VOSK::Tunvex
