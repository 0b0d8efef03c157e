#include "utils/locker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {
namespace {

// How long a lock that another holds is waited for, by the clock, and how often it is tried
// meanwhile.
constexpr std::chrono::seconds kLockWait{30};
constexpr std::chrono::seconds kPause{1};
// A lock file that is replaced while it is being locked is opened again at once, this often at
// most: whoever keeps replacing it gets the lock refused, never held by them.
constexpr int kReplacedAtMost = 30;
// Each pass replaces one planted entry. Someone who keeps planting faster gets the lock refused,
// never held by them.
constexpr int kOpenPasses = 5;
constexpr mode_t kDirectoryMode = 0755;

constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// Who besides this process's user can put entries into a directory.
enum class Place {
  kPrivate,  // nobody
  kShared,   // anyone, but an entry can only be taken away by its owner (the sticky bit of /tmp)
  kHostile,  // someone who can also take this process's own entries away
};

Place PlaceOf(const struct stat& directory) {
  if (!S_ISDIR(directory.st_mode) || directory.st_uid != geteuid()) return Place::kHostile;
  if ((directory.st_mode & (S_IWGRP | S_IWOTH)) == 0) return Place::kPrivate;
  return (directory.st_mode & S_ISVTX) != 0 ? Place::kShared : Place::kHostile;
}

std::optional<Place> PlaceOf(const std::string& directory) {
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) return std::nullopt;
  return PlaceOf(status);
}

std::string DirectoryOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Nobody else can open it, so nobody else can hold it.
bool IsLockFile(const struct stat& file) {
  return S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
         (file.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Another process of this user may have just made it again, while this one was deciding to.
bool Remove(const std::string& path) { return vosk::ClearPathUnless(path, IsLockFile); }

bool ReplaceDirectory(const std::string& path) {
  return vosk::ReplaceWithDirectoryUnless(path, kDirectoryMode, [](const struct stat& status) {
    return PlaceOf(status) != Place::kHostile;
  });
}

// Makes a directory that someone else could change again, where that can be done, and one that is
// missing where only this user could make it. The package's own is never shared.
std::optional<Place> PrepareDirectory(const std::string& directory) {
  if (directory == kPrivateRunDirectory) {
    return MakePackageDirectory() ? std::optional(Place::kPrivate) : std::nullopt;
  }
  const std::optional<Place> place = PlaceOf(directory);
  if (place == Place::kPrivate || place == Place::kShared) return place;
  const std::optional<Place> above = PlaceOf(DirectoryOf(directory));
  if (!place) {
    if (above != Place::kPrivate || !vosk::MakePrivateDirectory(directory)) return std::nullopt;
    return PlaceOf(directory);
  }
  if (!above || above == Place::kHostile) return place;
  TUNVEX_ERROR("Replaced the directory [%s], which someone else could change", directory.c_str());
  if (!ReplaceDirectory(directory)) return std::nullopt;
  return PlaceOf(directory);
}

vosk::UniqueFd Open(const char* path) {
  const std::optional<Place> place = PrepareDirectory(DirectoryOf(path));
  if (!place || place == Place::kHostile) return {};
  for (int pass = 0; pass < kOpenPasses; ++pass) {
    vosk::UniqueFd file(open(path, kOpenFlags, vosk::kPrivateFileMode));
    struct stat status {};
    if (file && fstat(file.Get(), &status) == 0 && IsLockFile(status)) return file;
    // Only this user can have put anything into a private directory. What it made there with
    // content is a file that guards itself, and its directories keep others out.
    if (place == Place::kPrivate && (!file || status.st_size > 0)) return file;
    TUNVEX_ERROR("Replaced [%s], which was no private lock file", path);
    if (!Remove(path)) return {};
  }
  return {};
}

}  // namespace

bool MakePackageDirectory() {
  bool cleared = false;
  const bool made = vosk::MakePrivateDirectory(kPrivateRunDirectory, &cleared);
  if (cleared) {
    TUNVEX_ERROR("Replaced the directory [%s], which someone else could change",
                 kPrivateRunDirectory);
  }
  return made;
}

void Locker::UnLock() {
  // Closing alone would leave the lock with a child that another thread is just starting.
  if (_fd && _holder == getpid()) flock(_fd.Get(), LOCK_UN);
  _fd.Reset();
}

int Locker::LockFile(bool exclusive) {
  if (_szLockFile == nullptr) {
    TUNVEX_FAIL(InternalErrorException, "Parameter error: _szLockFile");
  }
  _fd = Open(_szLockFile);
  const Clock::TimePoint deadline = Clock::Get().Steady() + kLockWait;
  for (int replaced = 0; replaced <= kReplacedAtMost;) {
    if (!_fd) TUNVEX_FAIL(FileOperationException, "FileOperation error: open lockfile");
    if (flock(_fd.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      _holder = getpid();
      if (HoldsThePath()) return 0;
      UnLock();
      ++replaced;
      _fd = Open(_szLockFile);
      continue;
    }
    TUNVEX_LOG(LOG_DEBUG, "FileOperation error: flock");
    if (Clock::Get().Steady() >= deadline) break;
    Clock::Get().Sleep(kPause);
  }
  throw FileOperationException("FileOperation error: flock");
}

bool Locker::HoldsThePath() const {
  struct stat held {};
  struct stat named {};
  return fstat(_fd.Get(), &held) == 0 && lstat(_szLockFile, &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace VOSK::Tunvex
