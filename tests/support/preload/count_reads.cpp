// Loaded into a daemon under test, so that the test sees how often it reads the name service's
// lists and asks the database for speed limits: each such call appends a line to /run/reads,
// "users", "groups" or "limits".
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

struct sqlite3;
struct sqlite3_stmt;

namespace {

constexpr char kReads[] = "/run/reads";

void Note(const char* line) {
  const int fd = open(kReads, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, strlen(line));
  static_cast<void>(written);
  close(fd);
}

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void setpwent() {
  static const auto next = Next<void (*)()>("setpwent");
  Note("users\n");
  next();
}

extern "C" void setgrent() {
  static const auto next = Next<void (*)()>("setgrent");
  Note("groups\n");
  next();
}

extern "C" int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                                  const char** tail) {
  using Prepare = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  static const auto next = Next<Prepare>("sqlite3_prepare_v2");
  if (sql != nullptr && strstr(sql, "speed_limit") != nullptr) Note("limits\n");
  return next(db, sql, bytes, statement, tail);
}
