#pragma once

#include <ctime>
#include <memory>
#include <mutex>

#include "remotedesktop/conn_info.h"

namespace VOSK::Tunvex {

// What a session leaves outside the gateway: its traffic marks, its connection row and its entries
// in the event log. Any thread may call, and may then wait for the database or the package tool.
// Nothing is taken any more once the record is closed, so nothing outlives the session.
//
// Marks and rows go by signature, which two tabs of one login on one target have in common. They
// are released by the last session that holds them.
class SessionRecord {
 public:
  explicit SessionRecord(ConnInfo info);

  void LogConnected() const;
  // The session's marks may be asked for while this lock is held. It owns nothing after Close.
  [[nodiscard]] std::unique_lock<std::mutex> HoldMarks();
  // After Close, the row is added closed.
  void AddRow();
  // Tries every step, and logs those that fail.
  void Close(time_t when);

 private:
  struct Holders {
    std::mutex mutex;
    int of_marks = 0;
    int of_rows = 0;
  };

  static std::shared_ptr<Holders> HoldersOf(const std::string& signature);
  void Log(const char* event, time_t when) const;
  void CloseRow(time_t when);
  void ReleaseMarks();

  const ConnInfo info_;
  const std::string signature_;
  const std::shared_ptr<Holders> holders_;
  // Guarded by the holders' mutex.
  bool has_marks_ = false;
  bool has_row_ = false;
  bool closed_ = false;
  time_t closed_at_ = 0;
};

}  // namespace VOSK::Tunvex
