/*
 * Counts, for each connection signature, the sessions that hold traffic marks and a database row,
 * so that the last one to close gives them up. Sessions with one signature share a Holders object,
 * whose mutex puts taking, adding and closing in order. The event log is written per session,
 * whatever the counts.
 */
#include "remotedesktop/session_record.h"

#include <map>
#include <utility>

#include "include/paths.h"
#include "utils/clock.h"
#include "utils/cnt_db_helper.h"
#include "utils/log_db_helper.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

CntDbHelper::Conf RowOf(const ConnInfo& info) {
  return {.username = info.user,
          .protocol = kRemoteDesktopService,
          .signature = info.Signature().ToString(),
          .ip_from = info.client_ip};
}

template <class Step>
void Attempt(Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Process message failed: %s", error.what());
  }
}

}  // namespace

// Relies on the order in which the header declares the members: the signature is made from info_,
// and the holders are found by signature_.
SessionRecord::SessionRecord(ConnInfo info)
    : info_(std::move(info)),
      signature_(info_.Signature().ToString()),
      holders_(HoldersOf(signature_)) {}

std::shared_ptr<SessionRecord::Holders> SessionRecord::HoldersOf(const std::string& signature) {
  static std::mutex mutex;
  // Weak pointers let the counts live as long as some session holds them. Lookup and creation
  // share one lock, or two tabs opening together could be counted apart.
  static std::map<std::string, std::weak_ptr<Holders>> known;

  const std::lock_guard lock(mutex);
  std::erase_if(known, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<Holders> holders = known[signature].lock();
  if (!holders) known[signature] = holders = std::make_shared<Holders>();
  return holders;
}

void SessionRecord::LogConnected() const { Log("Connected", Clock::Get().Now()); }

std::unique_lock<std::mutex> SessionRecord::HoldMarks() {
  std::unique_lock lock(holders_->mutex);
  if (closed_) return {};
  if (!std::exchange(has_marks_, true)) ++holders_->of_marks;
  return lock;
}

// The login is reported before the row is added, so the browser may have closed its tab between
// the two: the session still gets its row, closed already.
void SessionRecord::AddRow() {
  const std::lock_guard lock(holders_->mutex);
  if (closed_) {
    CntDbHelper::Conf row = RowOf(info_);
    row.time_start = row.time_stop = closed_at_;
    return CntDbHelper::AddCnt(row);
  }
  // Counted after the insert, so that a failed one leaves nothing to release.
  CntDbHelper::AddCnt(RowOf(info_));
  has_row_ = true;
  ++holders_->of_rows;
}

// To be called once per record: the flags stay set, so a second call would lower the counts again.
void SessionRecord::Close(time_t when) {
  const std::lock_guard lock(holders_->mutex);
  closed_ = true;
  closed_at_ = when;
  Attempt([&] { CloseRow(when); });
  Attempt([&] { ReleaseMarks(); });
  Attempt([&] { Log("Disconnected", when); });
}

void SessionRecord::Log(const char* event, time_t when) const {
  LogDbHelper::AddLog(when, info_.user, LogDbHelper::LEVEL_INFO, TUNVEX_VPN_RDP,
                      TUNVEX_MSG_CONNECTION_FROM_TO, event, info_.client_ip.c_str(),
                      info_.Signature().Target().c_str());
}

void SessionRecord::CloseRow(time_t when) {
  // With two tabs, the first close takes the count from 2 to 1 and returns; the second reaches 0
  // and writes the end time. A session without a row leaves the count alone.
  if (!has_row_ || --holders_->of_rows > 0) return;
  CntDbHelper::Conf row = RowOf(info_);
  row.time_stop = when;
  CntDbHelper::UpdateCnt(row);
}

void SessionRecord::ReleaseMarks() {
  if (has_marks_) --holders_->of_marks;
  if (holders_->of_marks > 0) return;
  // Close still holds the mutex, so a session with the same signature can't ask for marks while
  // these are being deleted.
  if (RunProgram(kPackageToolLimit, kPackageTool, "-t", "-d", info_.user, signature_,
                 kRemoteDesktopService) != 0) {
    TUNVEX_ERROR("Error to exec");
  }
}

}  // namespace VOSK::Tunvex
