/*
 * Condenses a series into totals, averages, maxima and the busiest item. The series may reach
 * beyond the report's window on both sides, so the items inside are picked out first, and the
 * figures come from those alone. Counters are addressed by JSON paths, which lets one routine
 * handle them all.
 */
#include <algorithm>

#include "platform/trafficreport/date.h"
#include "report/report_data_generator_impl.h"

namespace VOSK::Tunvex {
namespace {

using vosk::trafficreport::Date;

// Where the counters lie in a traffic object. Only the bytes are measured.
constexpr const char* kCounters[] = {"packets.send", "packets.receive", "bytes.send",
                                     "bytes.receive", "sessions"};

Json::Value ItemsInside(uint64_t start, uint64_t end, const Json::Value& series) {
  Json::Value inside = Json::arrayValue;
  for (const Json::Value& item : series) {
    // Both ends are tested: the first drops the earlier periods kept for comparison, the second
    // the item that begins at the window's end. The window's last item ends at `end` - 1 and so
    // stays.
    if (start <= Date::Parse(item["start_date"].asString()).milliseconds &&
        Date::Parse(item["end_date"].asString()).milliseconds < end) {
      inside.append(item);
    }
  }
  return inside;
}

void SummariseCounter(const Json::Path& counter, const Json::Value& items, Json::Value& summary) {
  // Without items the zeros from InitTraffic remain, and the average below has no division by
  // zero.
  if (items.empty()) return;
  Json::UInt64 total = 0;
  Json::UInt64 largest = 0;
  for (const Json::Value& item : items) {
    const Json::UInt64 value = counter.resolve(item["traffic"]).asUInt64();
    total += value;
    largest = std::max(largest, value);
  }
  counter.make(summary["total_traffic"]) = total;
  // Idle items count too: 10, 5 and 0 average 5.
  counter.make(summary["average_traffic"]) = static_cast<double>(total) / items.size();
  if (largest > 0) counter.make(summary["max_traffic"]) = largest;
}

// Of equally busy items the first wins, and an idle one never does.
void FindMostActive(const Json::Value& items, Json::Value& summary) {
  Json::UInt64 most = 0;
  std::string time;
  for (const Json::Value& item : items) {
    const Json::Value& bytes = item["traffic"]["bytes"];
    const Json::UInt64 moved = bytes["send"].asUInt64() + bytes["receive"].asUInt64();
    if (moved <= most) continue;
    most = moved;
    time = item["start_date"].asString();
  }
  // An empty text when no item moved any bytes.
  summary["most_active_time"] = time;
  summary["most_active_traffic"] = most;
}

}  // namespace

void ReportDataGeneratorImpl::InitTraffic(Json::Value& traffic) {
  // Creates the objects on the way, so "bytes.send" becomes a "send" inside "bytes".
  for (const char* counter : kCounters) Json::Path(counter).make(traffic) = 0;
}

Json::Value ReportDataGeneratorImpl::GetStatisticsSummary(unsigned long start, unsigned long end,
                                                          const Json::Value& series) {
  Json::Value summary;
  for (const char* key : {"total_traffic", "average_traffic", "max_traffic"}) {
    // Gives the three objects their full shape before anything is counted, so a reader finds the
    // same keys in an empty report.
    InitTraffic(summary[key]);
  }
  const Json::Value items = ItemsInside(start, end, series);
  for (const char* counter : kCounters) SummariseCounter(Json::Path(counter), items, summary);
  FindMostActive(items, summary);
  return summary;
}

}  // namespace VOSK::Tunvex
