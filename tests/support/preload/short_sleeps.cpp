// Loaded into a daemon under test, so that the test sees a slow timer's passes without sitting
// through its period: a sleep of exactly SHORT_SLEEP_SECONDS lasts a fifth of a second instead.

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

namespace {

using Nanosleep = int (*)(const timespec*, timespec*);

constexpr timespec kBrief = {.tv_sec = 0, .tv_nsec = 200'000'000};

long Shortened() {
  const char* seconds = getenv("SHORT_SLEEP_SECONDS");  // NOLINT(concurrency-mt-unsafe)
  return seconds != nullptr ? strtol(seconds, nullptr, 10) : -1;
}

}  // namespace

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
  static const auto real = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
  static const long shortened = Shortened();
  const bool brief = request != nullptr && request->tv_sec == shortened && request->tv_nsec == 0;
  return real(brief ? &kBrief : request, remaining);
}
