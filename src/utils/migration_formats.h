#pragma once

#include <optional>
#include <string>

#include "platform/base/line_file.h"

#define TUNVEX_OLD_PACKAGE "/var/packages/Cendrix"

// What the older package wrote.
namespace VOSK::Tunvex {

inline constexpr char kOldSettingsFile[] = TUNVEX_OLD_PACKAGE "/etc/voskvpn.conf";

// Nothing for a missing file. One that is there but cannot be read throws FileOperationException:
// taken for missing, its settings would be lost and its users given every permission.
std::optional<vosk::LineFile> LoadOldFile(const char* path);

struct OldClientRange {
  std::string pool;  // as the definition of a pool, which begins one address lower
  int clients = 0;
};

// Reads a range such as "10.2.0.10-20".
std::optional<OldClientRange> ParseOldRange(const std::string& text);

struct OldEvent {
  enum Kind { STARTED, STOPPED, CONNECTED, DISCONNECTED, KICKED, INTERFACE_CHANGED, CLEARED, MISC };

  Kind kind = MISC;
  // A client's real address and its address in the tunnel, as far as the text has them.
  std::string from;
  std::string as;
};

OldEvent ParseOldEvent(const std::string& text);

}  // namespace VOSK::Tunvex
