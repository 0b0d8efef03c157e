#pragma once

#include <ctime>
#include <optional>

// No connection survives a boot, so its records are closed once a boot: those of the sessions that
// began by the second in which it began, and no other, since clients connect again as soon as the
// services are up, which is later. The boot tries first; while the database cannot be had, tunvexd
// tries again. Both block on the database up to its busy time-out.
namespace VOSK::Tunvex::BootRecords {

// Notes when this boot began, unless that is noted already: the first caller of a boot wins.
void NoteBegin();
// When this boot began, or nothing while that is not noted.
[[nodiscard]] std::optional<time_t> Began();
// True once the records of earlier sessions are closed, by this call or by an earlier one of this
// boot. False, logged, while the database cannot be had or the boot's beginning is not noted.
[[nodiscard]] bool CloseEarlierSessions();

}  // namespace VOSK::Tunvex::BootRecords
