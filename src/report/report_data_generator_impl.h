#pragma once

#include <string>
#include <utility>
#include <vector>

#include "include/enum_utilities.h"
#include "platform/trafficreport/report_data_generator.h"

namespace VOSK::Tunvex {

// The plug-in of the device's traffic-report framework. Its job builds one document: the latest log
// entries, and the users, series and summaries of each enabled service and tunnel. It runs to its
// end even when cancelled, and fails as a whole: with ReportException for an interval that it has
// no report for, and otherwise with TunvexException, which carries the line that the failure
// logged where it has no message of its own. Windows are in milliseconds since the epoch.
class ReportDataGeneratorImpl : public vosk::trafficreport::ReportDataGenerator {
 public:
  using Interval = vosk::trafficreport::ReportIntervalType;
  using Param = vosk::trafficreport::ReportDataGeneratorParam;
  using Result = vosk::trafficreport::ReportDataGeneratorResult;
  using Services = std::vector<std::pair<std::string, TUNVEX_VPN_TYPE>>;

  // Whose traffic a series shows.
  struct QueryInfo {
    uint32_t type = TUNVEX_VPN_ALL;
    uint32_t tunnel_id = 0;  // for TUNVEX_VPN_S2S
  };

  // Blocks until a running job has ended.
  ~ReportDataGeneratorImpl() override { Join(); }

  std::shared_ptr<Result> DoInBackground(Param param) override;

  // Every user with traffic, whatever the limit.
  virtual Json::Value GetUserStatistics(TUNVEX_VPN_TYPE type, unsigned long start,
                                        unsigned long end, unsigned int limit);
  // An item for each step from the hour of `start`, up to one that begins in the hour of `end`.
  virtual Json::Value GetDateStatistics(QueryInfo query, Interval step, unsigned long start,
                                        unsigned long end);
  // Of the finer of the section's two series.
  virtual Json::Value GetStatisticsSummary(Interval interval, unsigned long start,
                                           unsigned long end, const Json::Value& section);
  // Of the items that lie wholly inside the window.
  virtual Json::Value GetStatisticsSummary(unsigned long start, unsigned long end,
                                           const Json::Value& series);
  // The newest entries, whatever the window and the limit.
  virtual Json::Value GetLogs(unsigned long start, unsigned long end, unsigned int limit);
  virtual Json::Value GetWebVPNDomains(unsigned long start, unsigned long end);
  virtual Json::Value GetS2STunnels(Interval interval, unsigned long start, unsigned long end);
  // In seconds. Days, weeks and months keep the local hour, also when the clocks change.
  virtual long GetNextTime(Interval step, long time);
  virtual void InitTraffic(Json::Value& traffic);
  virtual Json::Value GetJsonLogs(bool admin);
  virtual void GetEnableService(Services& services);

 private:
  std::shared_ptr<Result> BuildDocument(const Param& param);
  Json::Value GetServiceSection(TUNVEX_VPN_TYPE type, const Param& param);
  void AddServiceSeries(TUNVEX_VPN_TYPE type, const Param& param, Json::Value& section);
};

}  // namespace VOSK::Tunvex
