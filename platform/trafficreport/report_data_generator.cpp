#include "platform/trafficreport/report_data_generator.h"

namespace vosk::trafficreport::utils {

std::string TranslateInterval(ReportIntervalType interval) {
  switch (interval) {
    case ReportIntervalType::HOURLY:
      return "hourly";
    case ReportIntervalType::DAILY:
      return "daily";
    case ReportIntervalType::WEEKLY:
      return "weekly";
    case ReportIntervalType::MONTHLY:
      return "monthly";
  }
  return "unknown";
}

}  // namespace vosk::trafficreport::utils
