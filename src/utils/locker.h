#pragma once

#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/base/unique_fd.h"

namespace VOSK::Tunvex {

// An advisory lock between processes, held until UnLock or the end of the scope. Taking it blocks
// for up to 30 seconds and then throws FileOperationException. Two lockers of one path conflict
// even within a thread. The path is not copied, and must outlive the object.
//
// The package keeps its lock files in a directory of root's under /run, which only root can enter
// or change: it is made, or replaced, so. Elsewhere, a missing directory is made, open to this user
// alone, where nobody else could have made it. Where anyone may make files, as under /tmp, whatever
// stands at the path and is not a lock file of this process's user, private to it, is removed and
// made again: nobody else can open or hold the lock. So is a directory that someone else could
// change.
class Locker {
 public:
  explicit Locker(const char* path) : _szLockFile(path) {}
  virtual ~Locker() { UnLock(); }

  int ExLock() { return LockFile(true); }
  int ShLock() { return LockFile(false); }
  void UnLock();

 private:
  int LockFile(bool exclusive);
  // Whether the lock still holds the file at the path, which a replacement may have taken.
  bool HoldsThePath() const;

  vosk::UniqueFd _fd;
  const char* _szLockFile;
  // Whose lock it is: a child made by fork() while it was held shares the descriptor, and must
  // leave the lock to this process.
  pid_t _holder = 0;
};

// The locked operations under way of one holder, and the thread and process that took the lock.
// Only they go on without taking it again: another thread, or a child made by fork() while the
// lock was held, takes it afresh, and so waits for the holder.
struct HoldDepth {
  int count = 0;
  pid_t process = 0;
  std::thread::id thread;

  bool HeldHere() const {
    return count > 0 && process == getpid() && thread == std::this_thread::get_id();
  }
};

// Makes the package's directory of lock files and markers, as MakePrivateDirectory does, and logs
// anything that had to be cleared from its path. Locker makes it the same way.
[[nodiscard]] bool MakePackageDirectory();

// Runs `work` holding an exclusive lock on `path`, for an object whose locked operations call one
// another: only the outermost takes the lock, since a second Locker of the file would wait for the
// first.
template <class Work>
decltype(auto) HoldExclusive(const char* path, HoldDepth& depth, Work&& work) {
  std::optional<Locker> lock;
  struct Level {
    HoldDepth& depth;
    HoldDepth outer;
    ~Level() { depth = outer; }
  } level{depth, depth};
  if (!depth.HeldHere()) {
    lock.emplace(path);
    lock->ExLock();
    depth = {.count = 0, .process = getpid(), .thread = std::this_thread::get_id()};
  }
  ++depth.count;
  return work();
}

}  // namespace VOSK::Tunvex
