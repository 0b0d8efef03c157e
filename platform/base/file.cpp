#include "platform/base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vosk {
namespace {

UniqueFd OpenDirectoryOf(const std::string& path) {
  const std::string directory = path.substr(0, path.rfind('/') + 1) + ".";
  return UniqueFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string ParentOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// A directory of this user's that nobody else can make entries in or take them from.
bool IsOwnDirectory(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whoever can read a directory can lock it, and so may hold its lock for ever.
constexpr std::chrono::seconds kDirectoryLockBound{2};

UniqueFd LockDirectoryWithin(const std::string& path, std::chrono::seconds bound) {
  UniqueFd directory = OpenDirectoryOf(path);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (directory && flock(directory.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return directory;
}

}  // namespace

std::optional<std::string> ReadAll(int fd) {
  std::string content;
  char block[16384];
  for (;;) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, block, sizeof block));
    if (count < 0) return std::nullopt;
    if (count == 0) return content;
    content.append(block, count);
  }
}

std::optional<std::string> ReadFile(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd ? ReadAll(fd.Get()) : std::nullopt;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(write(fd, data.data(), data.size()));
    if (count <= 0) return false;
    data.remove_prefix(count);
  }
  return true;
}

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
  StagedFile file(path, mode);
  return file.Write(content) && file.Commit();
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool MakePrivateDirectory(const std::string& path, bool* cleared) {
  constexpr mode_t kPrivateDirectoryMode = S_IRWXU;
  if (cleared != nullptr) *cleared = false;
  // Clear what stands there, make the directory, take it: a process of this user that does the
  // same meanwhile only saves a pass.
  for (int pass = 0; pass < 3; ++pass) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      if (mkdir(path.c_str(), kPrivateDirectoryMode) == 0 || errno == EEXIST) continue;
      return false;
    }
    if (IsOwnDirectory(status)) {
      return (status.st_mode & ALLPERMS) == kPrivateDirectoryMode ||
             chmod(path.c_str(), kPrivateDirectoryMode) == 0;
    }
    struct stat above {};
    bool replaced = false;
    if (lstat(ParentOf(path).c_str(), &above) != 0 || !IsOwnDirectory(above) ||
        !ReplaceWithDirectoryUnless(path, kPrivateDirectoryMode, IsOwnDirectory, &replaced)) {
      errno = EEXIST;
      return false;
    }
    if (replaced && cleared != nullptr) *cleared = true;
  }
  errno = EEXIST;
  return false;
}

bool ClearPath(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return RemoveFile(path);
  if (rmdir(path.c_str()) == 0) return true;
  std::string aside = path + ".XXXXXX";
  return mkdtemp(aside.data()) != nullptr && rename(path.c_str(), aside.c_str()) == 0;
}

bool ClearPathUnless(const std::string& path, bool (*keep)(const struct stat&), bool* cleared) {
  if (cleared != nullptr) *cleared = false;
  const UniqueFd above = LockDirectoryWithin(path, kDirectoryLockBound);
  struct stat status {};
  if (!above) return false;
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (keep(status)) return true;
  if (!ClearPath(path)) return false;
  if (cleared != nullptr) *cleared = true;
  return true;
}

bool ReplaceWithDirectoryUnless(const std::string& path, mode_t mode,
                                bool (*keep)(const struct stat&), bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  const UniqueFd above = LockDirectoryWithin(path, kDirectoryLockBound);
  struct stat status {};
  if (!above) return false;
  if (lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT && (mkdir(path.c_str(), mode) == 0 || errno == EEXIST);
  }
  if (keep(status)) return true;
  std::string fresh = path + ".XXXXXX";
  if (mkdtemp(fresh.data()) == nullptr) return false;
  if (chmod(fresh.c_str(), mode) != 0 ||
      renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    rmdir(fresh.c_str());
    return false;
  }
  // What stood there now has the fresh name. A directory with content stays aside, as ClearPath
  // leaves it.
  if (S_ISDIR(status.st_mode) ? rmdir(fresh.c_str()) != 0 && errno != ENOTEMPTY
                              : !RemoveFile(fresh)) {
    return false;
  }
  if (replaced != nullptr) *replaced = true;
  return true;
}

UniqueFd LockDirectoryOf(const std::string& path) {
  UniqueFd directory = OpenDirectoryOf(path);
  if (directory && TEMP_FAILURE_RETRY(flock(directory.Get(), LOCK_EX)) != 0) directory.Reset();
  return directory;
}

StagedFile::StagedFile(std::string target, mode_t mode) : target_(std::move(target)), mode_(mode) {
  // A file that someone else planted, as anyone can under /tmp, does not get to choose the mode.
  struct stat old {};
  if (lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == geteuid()) {
    mode_ = old.st_mode & ACCESSPERMS;
  }
}

StagedFile::~StagedFile() {
  const int reason = errno;
  if (staged_) unlink(temporary_.c_str());
  errno = reason;
}

bool StagedFile::Write(std::string_view content) {
  temporary_ = target_ + ".tmp.XXXXXX";
  return Fill(mkostemp(temporary_.data(), O_CLOEXEC), content);
}

bool StagedFile::WriteAs(const std::string& temporary, std::string_view content) {
  temporary_ = temporary;
  constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  return RemoveFile(temporary_) &&
         Fill(open(temporary_.c_str(), kCreateNew, kPrivateFileMode), content);
}

bool StagedFile::Fill(int fd, std::string_view content) {
  const UniqueFd owner(fd);
  staged_ = fd >= 0;
  return staged_ && WriteAll(fd, content) && fchmod(fd, mode_) == 0 && fsync(fd) == 0;
}

bool StagedFile::Commit() {
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  staged_ = false;
  // A rename survives a power cut only once its directory is on disk.
  if (const UniqueFd directory = OpenDirectoryOf(target_)) fsync(directory.Get());
  return true;
}

bool StagedFile::Discard() {
  if (staged_ && !RemoveFile(temporary_)) return false;
  staged_ = false;
  return true;
}

std::string StagedFile::Release() {
  staged_ = false;
  return temporary_;
}

}  // namespace vosk
