#include "webportal/sites_db_helper.h"

#include "support/device.h"
#include "support/fake_clock.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

TEST(PortalSites, ListTheirOpenConnectionsUntilTheseAreClosed) {
  const FakeClock clock(1000);
  Query(R"(INSERT INTO connectivity (aid, username, pid, signature, ip_from, time_start, status)
           VALUES (1, 'ONE\\ann', 6, 's', 'ip', 1, 0), (1, 'TWO\\o''Neil', 6, 's', 'ip', 1, 0),
                  (1, 'crashed', 6, 's', 'ip', 1, 1);
           INSERT INTO connectivity_webportal (cid, target, time_start)
           VALUES (1, 'wiki', 1), (2, 'wiki', 1), (3, 'wiki', 1), (1, 'mail', 1);
           INSERT INTO connectivity_webportal VALUES (2, 'mail', 1, 5))");

  std::vector<Site> sites;
  SitesDbHelper::ListSites(sites);
  EXPECT_THAT(sites, ElementsAre(FieldsAre("mail", R"(ONE\ann)", 1),
                                 FieldsAre("wiki", R"(ONE\ann,TWO\o'Neil)", 2)));

  SitesDbHelper::CheckAbnormalCntWP();
  SitesDbHelper::ListSites(sites);
  EXPECT_THAT(sites, ElementsAre());
  EXPECT_EQ(Query("SELECT DISTINCT time_stop FROM connectivity_webportal ORDER BY 1"),
            (Lines{"5", "1000"}));
}

}  // namespace
}  // namespace VOSK::Tunvex::test
