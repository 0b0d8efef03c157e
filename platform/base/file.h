#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"

// Whole-file input and output. Every failure leaves its reason in errno.
namespace vosk {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPublicFileMode = 0644;

[[nodiscard]] std::optional<std::string> ReadAll(int fd);
[[nodiscard]] std::optional<std::string> ReadFile(const std::string& path);
[[nodiscard]] bool WriteAll(int fd, std::string_view data);

// The durable replace: `path` holds its old content or all of `content`, whatever fails and
// whenever the process dies. An existing file keeps its mode and a new one gets `mode`. A symbolic
// link at `path` is replaced, not followed.
[[nodiscard]] bool ReplaceFile(const std::string& path, std::string_view content,
                               mode_t mode = kPrivateFileMode);

// Removes a file. That there was none is a success.
[[nodiscard]] bool RemoveFile(const std::string& path);

// Makes a directory that only this process's user can enter: its own, mode 0700. One that stands
// there already is taken, and closed to others, when it is this user's and nobody else can write to
// it, sticky bit or not. Anything else at the path (another user's directory, one that others can
// write to, a link, a file) is cleared away and the directory made anew, where only this user can
// make entries beside it: whoever left it there had this user's rights. Elsewhere it is refused:
// false, with errno. `cleared` tells whether something had to go.
[[nodiscard]] bool MakePrivateDirectory(const std::string& path, bool* cleared = nullptr);

// Clears the path of whatever stands there, without following it. A directory that is not empty
// goes aside under a name of its own beside it: what it holds is someone else's, and removing that
// would follow whatever links they put in its way. That there was nothing is a success.
[[nodiscard]] bool ClearPath(const std::string& path);

// The same, unless what stands at the path by then is to be kept: `keep` is asked again under the
// lock of the directory above, which each process that clears this way takes, so that none clears
// what another has just made in place of what both found. That lock is waited for 2 s at most,
// since whoever can read the directory can hold it; false after that. `cleared` tells whether
// something went.
[[nodiscard]] bool ClearPathUnless(const std::string& path, bool (*keep)(const struct stat&),
                                   bool* cleared = nullptr);

// Puts a new directory of this user's, with `mode`, in place of what stands at the path, unless
// what stands there by then is to be kept, asked as ClearPathUnless asks; in one step, so that
// another process never finds the path empty meanwhile. What stood there goes as ClearPath would
// clear it. `replaced` tells whether it had to go.
[[nodiscard]] bool ReplaceWithDirectoryUnless(const std::string& path, mode_t mode,
                                              bool (*keep)(const struct stat&),
                                              bool* replaced = nullptr);

// Waits for the other writers of a file that is replaced, and so cannot carry a lock itself. The
// lock lasts as long as the descriptor.
[[nodiscard]] UniqueFd LockDirectoryOf(const std::string& path);

// The steps of ReplaceFile, for callers that report each one's failure in its own words or need a
// fixed temporary name. The temporary file goes with the object unless it was committed.
class StagedFile {
 public:
  explicit StagedFile(std::string target, mode_t mode = kPrivateFileMode);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes and syncs a temporary file with a unique name.
  [[nodiscard]] bool Write(std::string_view content);
  // The same under a given name, which only one writer at a time may use.
  [[nodiscard]] bool WriteAs(const std::string& temporary, std::string_view content);
  [[nodiscard]] bool Commit();
  // Removes the temporary file now, for a caller that reports a failure to. True when none is left.
  [[nodiscard]] bool Discard();

  [[nodiscard]] const std::string& Temporary() const { return temporary_; }
  // Hands the temporary file over to the caller.
  [[nodiscard]] std::string Release();

 private:
  bool Fill(int fd, std::string_view content);

  std::string target_;
  std::string temporary_;
  mode_t mode_;
  bool staged_ = false;
};

}  // namespace vosk
