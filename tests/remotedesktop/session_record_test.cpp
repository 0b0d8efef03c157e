#include "remotedesktop/session_record.h"

#include "support/gateway.h"
#include "support/matchers.h"

namespace VOSK::Tunvex {
namespace {

using namespace test;

// The tab closed while its worker was about to add the row for the login it had seen.
TEST(SessionRecord, ARowAddedAfterTheCloseIsClosedAlready) {
  ReplaceMarkTool();
  SessionRecord record({.user = "alice",
                        .hostname = "desk.lan",
                        .port = 3389,
                        .client_ip = "127.0.0.1",
                        .sid = "alice-1"});
  record.Close(1000);
  record.AddRow();
  EXPECT_EQ(Query("SELECT signature, time_start, time_stop FROM connectivity"),
            Lines{"alice-1[desk.lan]:3389|1000|1000"});
}

}  // namespace
}  // namespace VOSK::Tunvex
