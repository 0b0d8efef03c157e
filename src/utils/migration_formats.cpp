#include "utils/migration_formats.h"

#include <cstdio>

#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/file_utils.h"

namespace VOSK::Tunvex {
namespace {

struct EventPattern {
  const char* mark;
  OldEvent::Kind kind;
  const char* opening = nullptr;  // what stands before "[from] as [as]"
};

// The first whose mark is in the text counts.
constexpr EventPattern kEventPatterns[] = {
    {"Server was started.", OldEvent::STARTED},
    {"Server was stopped.", OldEvent::STOPPED},
    {"Connected from", OldEvent::CONNECTED, "Connected from"},
    {"Disconnected from", OldEvent::DISCONNECTED, "Disconnected from"},
    {"kicked out.", OldEvent::KICKED, ""},
    {"VPN network interface has been changed to", OldEvent::INTERFACE_CHANGED},
    {"Log was cleared.", OldEvent::CLEARED},
};

OldEvent ReadEvent(const EventPattern& pattern, const std::string& text) {
  char from[56] = "";
  char as[56] = "";
  if (pattern.opening != nullptr && text.starts_with(pattern.opening)) {
    const std::string rest = text.substr(std::string_view(pattern.opening).size());
    sscanf(rest.c_str(), " [%55[^]]] as [%55[^]]", from, as);
  }
  return {pattern.kind, from, as};
}

}  // namespace

std::optional<vosk::LineFile> LoadOldFile(const char* path) {
  if (VKLIBCFileExist(path) == 0) return std::nullopt;
  return FileUtils::Load(path);
}

std::optional<OldClientRange> ParseOldRange(const std::string& text) {
  const std::vector<std::string_view> ends = vosk::Split(text, '-');
  if (ends.size() != 2) return std::nullopt;
  const std::string begin(vosk::Trim(ends[0]));
  const std::optional<uint32_t> address = vosk::ParseIPv4(begin);
  const std::optional<uint8_t> last = vosk::ParseNumber<uint8_t>(vosk::Trim(ends[1]));
  if (!address || !last) return std::nullopt;
  const int first = static_cast<uint8_t>(*address);
  if (first > *last) return std::nullopt;
  const std::string network = begin.substr(0, begin.rfind('.'));
  return OldClientRange{vosk::Format("%1$s.%2$d - %1$s.%3$d", network.c_str(), first - 1, *last),
                        *last - first + 1};
}

OldEvent ParseOldEvent(const std::string& text) {
  for (const EventPattern& pattern : kEventPatterns) {
    if (vosk::Contains(text, pattern.mark)) return ReadEvent(pattern, text);
  }
  return {};
}

}  // namespace VOSK::Tunvex
