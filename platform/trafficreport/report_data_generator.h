#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "platform/trafficreport/abstract_async_job.h"

// What a package's plug-in and the framework agree on.
namespace vosk::trafficreport {

enum class ReportIntervalType : int { HOURLY = 1, DAILY, WEEKLY, MONTHLY };

struct ReportDataGeneratorParam {
  uint64_t start = 0;  // milliseconds since the epoch
  uint64_t end = 0;    // the first one after the window
  ReportIntervalType interval = ReportIntervalType::DAILY;
};

struct ReportDataGeneratorResult {
  virtual ~ReportDataGeneratorResult() = default;

  Json::Value document;
};

// Its progress is in percent.
using ReportDataGenerator =
    AbstractAsyncJob<ReportDataGeneratorParam, int, std::shared_ptr<ReportDataGeneratorResult>>;

namespace utils {

std::string TranslateInterval(ReportIntervalType interval);

}  // namespace utils
}  // namespace vosk::trafficreport

// A plug-in defines these two. Destroying ignores null, and blocks until a running job has ended.
extern "C" {
vosk::trafficreport::ReportDataGenerator* CreateDataGenerator();
void DestroyDataGenerator(vosk::trafficreport::ReportDataGenerator* generator);
}
