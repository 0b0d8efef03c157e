#pragma once

#include <unistd.h>

#include <atomic>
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

// Who holds the lock that the locked operations of one object share, and how deeply they are
// nested. Only the holder writes it, and only while it holds the lock; so another thread, or a
// child made by fork() while the lock was held, finds it held elsewhere, takes the lock afresh and
// waits for the holder. A copy of an object holds nothing.
struct HoldDepth {
  HoldDepth() = default;
  HoldDepth(const HoldDepth& /*other*/) {}
  HoldDepth& operator=(const HoldDepth& /*other*/) { return *this; }

  // The thread first: a thread reads the rest only where it has written it itself.
  bool HeldHere() const { return thread == std::this_thread::get_id() && process == getpid(); }

  std::atomic<std::thread::id> thread;  // none while nobody holds it
  pid_t process = 0;
  int count = 0;  // 1 in the outermost operation
};

// Makes the package's directory of lock files and markers, as MakePrivateDirectory does, and logs
// anything that had to be cleared from its path. Locker makes it the same way.
[[nodiscard]] bool MakePackageDirectory();

// Runs `work` holding an exclusive lock on `path`, for an object whose locked operations call one
// another: only the outermost takes the lock, since a second Locker of the file would wait for the
// first.
template <class Work>
decltype(auto) HoldExclusive(const char* path, HoldDepth& depth, Work&& work) {
  if (depth.HeldHere()) {
    struct Level {
      HoldDepth& depth;
      ~Level() { --depth.count; }
    } level{depth};
    ++depth.count;
    return work();
  }
  Locker lock(path);
  lock.ExLock();
  // Given up before the lock is.
  struct Hold {
    HoldDepth& depth;
    ~Hold() {
      depth.count = 0;
      depth.thread = std::thread::id();
    }
  } hold{depth};
  depth.process = getpid();
  depth.count = 1;
  depth.thread = std::this_thread::get_id();
  return work();
}

}  // namespace VOSK::Tunvex
