#pragma once

#include <memory>
#include <string>

#include "platform/trafficreport/report_data_generator.h"

namespace vosk::trafficreport {

// A package's library, loaded as a report plug-in. It stays in the process for good, because
// results and exceptions that it made may outlive this object.
class ReportPlugin {
 public:
  using Generator = std::unique_ptr<ReportDataGenerator, decltype(&DestroyDataGenerator)>;

  // Throws ReportException for a library that does not load or is no plug-in.
  explicit ReportPlugin(const std::string& library);

  [[nodiscard]] Generator CreateGenerator() const { return {create_(), destroy_}; }

 private:
  decltype(&CreateDataGenerator) create_;
  decltype(&DestroyDataGenerator) destroy_;
};

}  // namespace vosk::trafficreport
