#include "platform/trafficreport/date.h"

#include <ctime>

#include "platform/base/text.h"
#include "platform/trafficreport/report_exception.h"

namespace vosk::trafficreport {
namespace {

constexpr char kUpToFraction[] = "%Y-%m-%dT%H:%M:%S.";
constexpr char kOffset[] = "%z";
constexpr size_t kFractionDigits = 3;
constexpr uint64_t kMillisecondsPerSecond = 1000;

std::optional<Date> TryParse(const std::string& text) {
  tm local{};
  const char* rest = strptime(text.c_str(), kUpToFraction, &local);
  if (rest == nullptr) return std::nullopt;
  const std::string_view digits = std::string_view(rest).substr(0, kFractionDigits);
  const std::optional<uint64_t> fraction = ParseNumber<uint64_t>(digits);
  rest = strptime(rest + digits.size(), kOffset, &local);
  if (!fraction || rest != text.c_str() + text.size()) return std::nullopt;

  const long offset = local.tm_gmtoff;  // which timegm clears
  const time_t seconds = timegm(&local) - offset;
  if (seconds < 0) return std::nullopt;
  return Date{seconds * kMillisecondsPerSecond + *fraction};
}

}  // namespace

Date Date::Parse(const std::string& text) {
  if (const std::optional<Date> date = TryParse(text)) return *date;
  throw ReportException("Invalid date: " + text);
}

std::string Date::ToString() const {
  const auto seconds = static_cast<time_t>(milliseconds / kMillisecondsPerSecond);
  tm local{};
  localtime_r(&seconds, &local);
  char head[64];
  char offset[16];
  strftime(head, sizeof head, kUpToFraction, &local);
  strftime(offset, sizeof offset, kOffset, &local);
  return Format("%s%03u%s", head, static_cast<unsigned>(milliseconds % kMillisecondsPerSecond),
                offset);
}

}  // namespace vosk::trafficreport
