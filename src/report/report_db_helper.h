#pragma once

#include <string>

#include <json/value.h>

namespace VOSK::Tunvex {

// The hourly sums of the traffic samples, and what the reports ask of them. Times are seconds since
// the epoch, a window includes both its ends, and a `pid` of 0 means all services. Failures are
// thrown as TunvexException.
class ReportDbHelper {
 public:
  // Summing. A row is always rewritten from all of its hour's samples, so any number of processes
  // may sum the same hour at once.

  // Every local hour with samples from that of each table's newest row up to now, and the previous
  // hour at least, so that no hour stays partial when the summing stopped for a while.
  static void SampleLastHourReportData();
  static void SampleReportTrafficData(unsigned long hour);
  // A row in `table` + "_report" for each key that has samples in the local hour that begins at
  // `hour`, however long it is. The extra column, if one is named, gets its largest value. A name
  // that is not a plain word is an "Invalid argument".
  static void MergeTrafficData(const std::string& table, const std::string& key_column,
                               unsigned long hour, const std::string& extra_column);
  static void InsertTrafficData(const std::string& report_table, unsigned long hour,
                                unsigned long upload, unsigned long download,
                                const std::string& key_column, int key,
                                const std::string& extra_column, int extra);

  static int GetAIDFromConnectivity(int cid);
  // Notes the user's groups, so that a report can name them after the directory has forgotten.
  static void RecordAccountData(int aid);
  // The noted names, with commas between them.
  static std::string GetGroupListData(int aid);

  // Queries (report_db_helper_queries.cpp). They add to what the item or the array holds.

  // Sets "traffic" and "active_user_count", the most users that one service had at once.
  static void GetProtocolTrafficData(int pid, unsigned long start, unsigned long end,
                                     Json::Value& item);
  static void GetS2STrafficData(int tid, unsigned long start, unsigned long end, Json::Value& item);
  // The number of accounts with traffic.
  static int GetOnlineUserCount(int pid, unsigned long start, unsigned long end);
  // Every account with traffic, unsorted: "name", "groups" and "traffic".
  static void GetTopUserTrafficData(int pid, unsigned long start, unsigned long end,
                                    Json::Value& users);
  // Every "target" of the web portal, with the "name" and "count" of its "users".
  static void GetWebVPNDomainData(unsigned long start, unsigned long end, Json::Value& domains);
};

}  // namespace VOSK::Tunvex
