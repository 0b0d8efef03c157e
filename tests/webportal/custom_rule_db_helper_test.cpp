/*
 * Stores, changes and deletes custom rules through CustomRuleDbHelper and reads them back through
 * Rules(), to show that ids pick the row and that a failing batch leaves nothing behind.
 */
#include "webportal/custom_rule_db_helper.h"

#include "support/device.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

constexpr char kOddUrl[] = R"(http://o'host/"a\b"?q=日本'; --)";

std::vector<CustomRule> Rules() {
  // The stale element must be gone after listing.
  std::vector<CustomRule> rules = {{.src_url = "stale"}};
  CustomRuleDbHelper::ListCustomRule(rules);
  return rules;
}

TEST(CustomRules, AreAddedUpdatedAndDeletedById) {
  // The given id 7 is ignored: the rows get 1, 2 and 3. Updating or deleting 99, which does not
  // exist, is no error.
  CustomRuleDbHelper::AddCustomRule({{7, kOddUrl, "b"}, {7, "c", "d"}, {7, "e", "f"}});
  CustomRuleDbHelper::UpdateCustomRule({{3, "g", kOddUrl}, {99, "x", "y"}});
  CustomRuleDbHelper::DelCustomRule({{2, "other", "texts"}, {99}});
  EXPECT_THAT(Rules(), ElementsAre(FieldsAre(1, kOddUrl, "b"), FieldsAre(3, "g", kOddUrl)));
}

TEST(CustomRules, AreWrittenAllOrNone) {
  CustomRuleDbHelper::AddCustomRule({{0, "a", "b"}});
  Query("CREATE UNIQUE INDEX one_each ON custom_rule (src_url)");

  EXPECT_FAILS(CustomRuleDbHelper::AddCustomRule({{0, "c", "d"}, {0, "a", "again"}, {0, "e", "f"}}),
               TunvexException, "Fail to execute SQL command");
  EXPECT_TRUE(Logged("Failed to add custom rule"));
  // The first update is valid, but the second is too long to compose, so both are undone.
  EXPECT_FAILS(
      CustomRuleDbHelper::UpdateCustomRule({{1, "c", "d"}, {1, std::string(4090, 'x'), "d"}}),
      TunvexException, "Failed to compose a SQL command");
  EXPECT_THAT(Rules(), ElementsAre(FieldsAre(1, "a", "b")));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
