#pragma once

#include <cstdint>
#include <string>

namespace vosk::trafficreport {

// A point in time. Its text is ISO 8601 in the device's time zone, with the offset that tells the
// two passes of a repeated hour apart: 2026-10-25T02:59:59.999+0200.
struct Date {
  // Throws ReportException for a text of another form.
  static Date Parse(const std::string& text);
  std::string ToString() const;

  uint64_t milliseconds = 0;  // since the epoch
};

}  // namespace vosk::trafficreport
