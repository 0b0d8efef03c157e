#include "utils/boot_records.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/clock.h"
#include "utils/cnt_db_helper.h"

namespace VOSK::Tunvex::BootRecords {
namespace {

// Under /run, which a boot empties.
constexpr char kBeganFile[] = "/run/tunvex-boot-began";
constexpr char kClosedFile[] = "/run/tunvex-boot-records.done";

constexpr const char* kServices[] = {"tunvex-l2tp", "tunvex-openvpn", "tunvex-pptp", "tunvex-ssl",
                                     "tunvex-sstp", "web-portal",     "tunvex-rdp"};

}  // namespace

void NoteBegin() {
  if (VKLIBCFileExist(kBeganFile) != 0) return;
  // Linked into place, which fails where another caller was first, rather than renamed over it.
  vosk::StagedFile file(kBeganFile, vosk::kPublicFileMode);
  if (!file.Write(std::to_string(Clock::Get().Now()) + "\n") ||
      (link(file.Temporary().c_str(), kBeganFile) != 0 && errno != EEXIST)) {
    TUNVEX_ERROR("Failed to note when the boot began in [%s]: %m", kBeganFile);
  }
}

std::optional<time_t> Began() {
  const std::string text = vosk::ReadFile(kBeganFile).value_or("");
  return vosk::ParseNumber<time_t>(vosk::Trim(text));
}

bool CloseEarlierSessions() {
  if (VKLIBCFileExist(kClosedFile) != 0) return true;
  const std::optional<time_t> began = Began();
  if (!began) {
    TUNVEX_ERROR("Cannot tell which connection records are of an earlier boot: [%s] is missing",
                 kBeganFile);
    return false;
  }
  try {
    for (const char* service : kServices) CntDbHelper::CheckAbnormalCnt(service, *began);
  } catch (const std::exception& error) {
    // tunvexd's thread that tries again must not end with a throw.
    TUNVEX_ERROR("Failed to close the connection records of an earlier boot: %s", error.what());
    return false;
  }
  if (VKLIBCFileTouch(kClosedFile) < 0) {
    TUNVEX_ERROR("Failed to note in [%s] that the records are closed", kClosedFile);
  }
  return true;
}

}  // namespace VOSK::Tunvex::BootRecords
