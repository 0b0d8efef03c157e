/*
 * Builds the traffic report as one JSON document: log entries, a section for each enabled service,
 * one for the total, and the site-to-site tunnels. A section first gets its series, stepped
 * through the calendar and filled from the database, and then a summary computed from the finer of
 * them, so the series have to be there first. Callers pass windows in milliseconds with an
 * exclusive end; the database is asked in seconds with an inclusive one. The two functions at the
 * end create and destroy the generator for the host.
 */
#include "report/report_data_generator_impl.h"

#include <algorithm>
#include <map>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/trafficreport/date.h"
#include "report/report_db_helper.h"
#include "s2svpn/ipsec_server.h"
#include "utils/file_utils.h"
#include "utils/local_time.h"
#include "utils/log_db_helper.h"
#include "utils/service_sections.h"

namespace VOSK::Tunvex {
namespace {

using Interval = ReportDataGeneratorImpl::Interval;
using vosk::trafficreport::Date;
using vosk::trafficreport::ReportException;

constexpr unsigned long kMillisecondsPerSecond = 1000;
constexpr unsigned kListLimit = 100;
constexpr int kLogEntries = 50;
// With every service enabled, the logs bring the progress to 10 and the eight sections, "rdp" and
// "all" among them, to 90, which leaves the last step to the tunnels. One more section would show
// 100 too early.
constexpr int kProgressStep = 10;
constexpr int kProgressDone = 100;

// How far before the window the series begin, so that it can be compared with the four before it.
constexpr int kPeriodsBack = 4;
// Reaches back over four calendar days even when one of them has 25 hours.
constexpr int kHoursBack = 97;
constexpr int kDaysPerWeek = 7;

// The places that the exceptions name. They serve as error codes, and so never move.
constexpr char kSource[] = "report/report_data_generator_impl";
enum Line : int { kSummaryLine = 106, kTunnelsLine = 226, kNextTimeLine = 255, kSeriesLine = 415 };

// In the order of the document's sections.
constexpr ServiceSection kServices[] = {
    {TUNVEX_VPN_PPTP, "pptp"},       {TUNVEX_VPN_L2TP, "l2tp"},
    {TUNVEX_VPN_OPENVPN, "openvpn"}, {TUNVEX_VPN_WEBPORTAL, "webportal"},
    {TUNVEX_VPN_SSL, "sslvpn"},      {TUNVEX_VPN_SSTP, "sstp"},
};

time_t Seconds(unsigned long milliseconds) { return milliseconds / kMillisecondsPerSecond; }

// The window's end is exclusive: 86400000 ms gives second 86399.
time_t LastSecond(unsigned long end) { return Seconds(end) - 1; }

// Counting back from an early start can pass the epoch, and a negative time would wrap to a huge
// unsigned one. So -3600 becomes 0.
unsigned long Milliseconds(time_t seconds) {
  return std::max<time_t>(seconds, 0) * kMillisecondsPerSecond;
}

ReportException InvalidInterval(Line line, Interval interval) {
  return {line, kSource,
          "Invalid interval: " + vosk::trafficreport::utils::TranslateInterval(interval)};
}

// The step of the series that a report's summaries are made from.
Interval FineStep(Interval interval, Line line) {
  // `line` tells in the exception which caller refused the interval.
  if (interval == Interval::DAILY) return Interval::HOURLY;
  if (interval == Interval::WEEKLY || interval == Interval::MONTHLY) return Interval::DAILY;
  throw InvalidInterval(line, interval);
}

// A prefix is enough, so text after the "yes" does no harm. An empty value counts as off.
bool IsOn(const std::string& value) { return value.starts_with("yes"); }

bool IsEnabled(const char* section) {
  return IsOn(FileUtils::FileGetSection(kSettingsFile, section, "enable"));
}

Json::Value ToJson(const LogDbHelper::Log& log, bool admin) {
  Json::Value entry;
  entry["user"] = log.username;
  entry["message"] = log.message;
  entry["level"] = static_cast<int>(log.level);
  entry["time"] = std::to_string(log.time);
  // Admin entries keep their category in alt_id, user entries their VPN type in pid.
  if (admin) {
    entry["category"] =
        EnumMap<TUNVEX_ADMIN_LOG_TYPE>::ToName(static_cast<TUNVEX_ADMIN_LOG_TYPE>(log.alt_id));
  } else {
    entry["protocol"] = EnumMap<TUNVEX_VPN_TYPE>::ToName(static_cast<TUNVEX_VPN_TYPE>(log.pid));
  }
  return entry;
}

}  // namespace

// The host sees nothing of a failure but the text of its exception, and most of the library's carry
// none: their reason went to the log.
std::shared_ptr<ReportDataGeneratorImpl::Result> ReportDataGeneratorImpl::DoInBackground(
    Param param) {
  try {
    return BuildDocument(param);
  } catch (const TunvexException& error) {
    // The bare throw keeps the exception's own type. The replacement below takes the latest logged
    // error, so nothing may log an error before it is read.
    if (*error.what() != '\0') throw;
    throw TunvexException(LastErrorLine());
  }
}

std::shared_ptr<ReportDataGeneratorImpl::Result> ReportDataGeneratorImpl::BuildDocument(
    const Param& param) {
  auto result = std::make_shared<Result>();
  Json::Value& document = result->document;
  // So that the report covers the hour that is still running.
  ReportDbHelper::SampleLastHourReportData();

  document["logs"] = GetLogs(param.start, param.end, kListLimit);
  int progress = kProgressStep;
  PublishProgress(progress);

  Services services;
  GetEnableService(services);
  for (const auto& [name, type] : services) {
    document[type == TUNVEX_VPN_WEBPORTAL ? "webvpn" : name] = GetServiceSection(type, param);
    progress += kProgressStep;
    PublishProgress(progress);
  }

  if (IsEnabled("ipsec")) document["s2s"] = GetS2STunnels(param.interval, param.start, param.end);
  PublishProgress(kProgressDone);
  return result;
}

void ReportDataGeneratorImpl::GetEnableService(Services& services) {
  for (const auto& [type, section] : kServices) {
    if (IsEnabled(section)) services.emplace_back(section, type);
  }
  if (IsOn(FileUtils::FileGetKeyValue(kRemoteDesktopSettings, "enable", "="))) {
    services.emplace_back("rdp", TUNVEX_VPN_RDP);
  }
  // Added whatever the settings say, so the report has its totals even with no service enabled.
  services.emplace_back("all", TUNVEX_VPN_ALL);
}

Json::Value ReportDataGeneratorImpl::GetServiceSection(TUNVEX_VPN_TYPE type, const Param& param) {
  // Binds by position, so the names must follow the order of Param's fields.
  const auto [start, end, interval] = param;
  Json::Value section;
  section["top_users"] = GetUserStatistics(type, start, end, kListLimit);
  AddServiceSeries(type, param, section);
  // Reads the series that AddServiceSeries has just put into the section. The user count comes
  // after it, because this assignment replaces the whole "summary".
  section["summary"] = GetStatisticsSummary(interval, start, end, section);
  section["summary"]["total_users"] =
      ReportDbHelper::GetOnlineUserCount(type, Seconds(start), LastSecond(end));
  if (type == TUNVEX_VPN_WEBPORTAL) section["top_domains"] = GetWebVPNDomains(start, end);
  return section;
}

// Days are counted back on the calendar, as the series steps forward on it: only then does an item
// begin exactly with the window after the clocks have changed.
void ReportDataGeneratorImpl::AddServiceSeries(TUNVEX_VPN_TYPE type, const Param& param,
                                               Json::Value& section) {
  const time_t start = Seconds(param.start);
  const auto series = [&](Interval step, time_t from) {
    return GetDateStatistics({static_cast<uint32_t>(type)}, step, Milliseconds(from), param.end);
  };
  // For the day of 10 May, the hourly series begins on 5 May at 23:00. The daily one has six
  // items, 6 to 11 May: four days to compare, the day itself, and the one that begins at the
  // window's end.
  if (param.interval == Interval::DAILY) {
    section["hourly"] = series(Interval::HOURLY, start - kHoursBack * kSecondsPerHour);
    section["daily"] = series(Interval::DAILY, AddDays(start, -kPeriodsBack));
  } else if (param.interval == Interval::WEEKLY) {
    section["daily"] = series(Interval::DAILY, start);
    section["weekly"] = series(Interval::WEEKLY, AddDays(start, -kPeriodsBack * kDaysPerWeek));
  } else if (param.interval == Interval::MONTHLY) {
    // With the item at the window's end, the days come to an even number either way.
    const bool odd = DaysBetween(start, Seconds(param.end)) % 2 != 0;
    // A 31-day month gives 31 items and the one at the end, 32 in all. A 30-day month begins a day
    // early and has 32 as well.
    section["daily"] = series(Interval::DAILY, odd ? start : AddDays(start, -1));
    section["monthly"] = series(Interval::MONTHLY, AddMonths(start, -kPeriodsBack));
  } else {
    throw InvalidInterval(kSeriesLine, param.interval);
  }
}

Json::Value ReportDataGeneratorImpl::GetDateStatistics(QueryInfo query, Interval step,
                                                       unsigned long start, unsigned long end) {
  Json::Value series = Json::arrayValue;
  // The loop includes this hour, so a window from midnight to midnight has 25 hourly items on an
  // ordinary day. The summary leaves out the one that begins at the end.
  const time_t last = StartOfHour(Seconds(end));
  for (time_t time = StartOfHour(Seconds(start)); time <= last;) {
    // Must lie after `time`, in overrides of GetNextTime too, or the loop would not end.
    const time_t next = GetNextTime(step, time);
    Json::Value& item = series.append(Json::objectValue);
    // Done before the query, so that counters it doesn't touch read as zero.
    InitTraffic(item["traffic"]);
    item["start_date"] = Date{Milliseconds(time)}.ToString();
    // The item's last millisecond: an hour from 10:00 ends at 10:59:59.999.
    item["end_date"] = Date{Milliseconds(next) - 1}.ToString();
    if (query.type == TUNVEX_VPN_S2S) {
      ReportDbHelper::GetS2STrafficData(query.tunnel_id, time, next - 1, item);
    } else {
      ReportDbHelper::GetProtocolTrafficData(query.type, time, next - 1, item);
    }
    time = next;
  }
  return series;
}

long ReportDataGeneratorImpl::GetNextTime(Interval step, long time) {
  // Steps start from the full hour: with DAILY, 10:20 leads to 10:00 on the next day.
  const time_t hour = StartOfHour(time);
  switch (step) {
    case Interval::HOURLY:
      // The hours of the summed rows, also where the clocks move by less than an hour.
      return NextHour(hour);
    case Interval::DAILY:
      return AddDays(hour, 1);
    case Interval::WEEKLY:
      return AddDays(hour, kDaysPerWeek);
    case Interval::MONTHLY:
      return AddMonths(hour, 1);
  }
  throw ReportException(kNextTimeLine, kSource,
                        "unknown type [" + std::to_string(static_cast<int>(step)) + "]");
}

Json::Value ReportDataGeneratorImpl::GetStatisticsSummary(Interval interval, unsigned long start,
                                                          unsigned long end,
                                                          const Json::Value& section) {
  const bool hourly = FineStep(interval, kSummaryLine) == Interval::HOURLY;
  // A series missing from the section reads as null, and its summary as zeros.
  return GetStatisticsSummary(start, end, section[hourly ? "hourly" : "daily"]);
}

Json::Value ReportDataGeneratorImpl::GetUserStatistics(TUNVEX_VPN_TYPE type, unsigned long start,
                                                       unsigned long end, unsigned int /*limit*/) {
  // Made an array at once, so that a window without users gives [] and not null.
  Json::Value users = Json::arrayValue;
  ReportDbHelper::GetTopUserTrafficData(type, Seconds(start), LastSecond(end), users);
  return users;
}

Json::Value ReportDataGeneratorImpl::GetWebVPNDomains(unsigned long start, unsigned long end) {
  Json::Value domains = Json::arrayValue;
  ReportDbHelper::GetWebVPNDomainData(Seconds(start), LastSecond(end), domains);
  return domains;
}

Json::Value ReportDataGeneratorImpl::GetS2STunnels(Interval interval, unsigned long start,
                                                   unsigned long end) {
  // Checked before the sites are listed, so an unsupported interval fails even when there are no
  // tunnels.
  const Interval step = FineStep(interval, kTunnelsLine);
  std::map<int, IPsecSite> sites;
  IPsecServer().ListSites(sites);

  Json::Value tunnels = Json::arrayValue;
  for (const auto& [id, site] : sites) {
    Json::Value& tunnel = tunnels.append(Json::objectValue);
    tunnel["name"] = site.name;
    // Begins at the window itself, without the earlier periods that the services' series have. The
    // tunnels come in the order of their ids, as the map sorts them.
    tunnel["data"] =
        GetDateStatistics({TUNVEX_VPN_S2S, static_cast<uint32_t>(id)}, step, start, end);
    tunnel["summary"] = GetStatisticsSummary(start, end, tunnel["data"]);
  }
  return tunnels;
}

Json::Value ReportDataGeneratorImpl::GetLogs(unsigned long /*start*/, unsigned long /*end*/,
                                             unsigned int /*limit*/) {
  Json::Value logs;
  logs["admin"] = GetJsonLogs(true);
  logs["user"] = GetJsonLogs(false);
  return logs;
}

Json::Value ReportDataGeneratorImpl::GetJsonLogs(bool admin) {
  std::vector<LogDbHelper::Log> logs;
  LogDbHelper::ListLog(logs, admin, {{.limit = kLogEntries, .order_by = "time", .order = "DESC"}});
  Json::Value entries = Json::arrayValue;
  for (const LogDbHelper::Log& log : logs) entries.append(ToJson(log, admin));
  return entries;
}

}  // namespace VOSK::Tunvex

// The caller owns the generator and gives it back through DestroyDataGenerator.
vosk::trafficreport::ReportDataGenerator* CreateDataGenerator() {
  return new VOSK::Tunvex::ReportDataGeneratorImpl;
}

// Deletes in the same module that allocated. The destructor waits for a running job, so this call
// can block; null is ignored.
void DestroyDataGenerator(vosk::trafficreport::ReportDataGenerator* generator) { delete generator; }
