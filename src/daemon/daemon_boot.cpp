#include "daemon/daemon_boot.h"

#include <chrono>

#include "utils/boot_records.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {
namespace {

// Each try waits up to the database's busy time-out as well.
constexpr std::chrono::seconds kRetryPeriod{10};

}  // namespace

void BootRecordsThread() {
  // Without a boot's note, no record can be told to be of an earlier one.
  while (BootRecords::Began() && !BootRecords::CloseEarlierSessions()) {
    Clock::Get().Sleep(kRetryPeriod);
  }
}

}  // namespace VOSK::Tunvex
