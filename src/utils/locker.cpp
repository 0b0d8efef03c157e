#include "utils/locker.h"

#include <fcntl.h>
#include <sys/file.h>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/file.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kTries = 30;
constexpr std::chrono::seconds kPause{1};

// Most lock files lie in /tmp, where anyone may have planted a link.
constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void Locker::UnLock() {
  // Closing alone would leave the lock with a child that another thread is just starting.
  if (_fd) flock(_fd.Get(), LOCK_UN);
  _fd.Reset();
}

int Locker::LockFile(bool exclusive) {
  if (_szLockFile == nullptr) {
    TUNVEX_FAIL(InternalErrorException, "Parameter error: _szLockFile");
  }
  _fd.Reset(open(_szLockFile, kOpenFlags, vosk::kPublicFileMode));
  if (!_fd) TUNVEX_FAIL(FileOperationException, "FileOperation error: open lockfile");

  for (int tries = 0; tries < kTries; ++tries) {
    if (flock(_fd.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    TUNVEX_LOG(LOG_DEBUG, "FileOperation error: flock");
    Clock::Get().Sleep(kPause);
  }
  throw FileOperationException("FileOperation error: flock");
}

}  // namespace VOSK::Tunvex
