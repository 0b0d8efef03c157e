// Loaded into the gateway by a test that must act between a websocket upgrade's answer and what
// the gateway does next. While /run/hold-answer exists, the next answer is sent, the file becomes
// /run/answered, and the thread that sent it waits, for 10 s at most, until the test removes that.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

struct ssl_st;

namespace {

constexpr char kHold[] = "/run/hold-answer";
constexpr char kAnswered[] = "/run/answered";
constexpr char kAnswer[] = "HTTP/1.1 101";
constexpr int kLooks = 1000;
constexpr useconds_t kPause = 10'000;

bool IsAnswer(const void* buffer, int count) {
  return count >= static_cast<int>(sizeof kAnswer - 1) &&
         std::memcmp(buffer, kAnswer, sizeof kAnswer - 1) == 0;
}

}  // namespace

extern "C" int SSL_write(ssl_st* ssl, const void* buffer, int count) {
  using Write = int (*)(ssl_st*, const void*, int);
  static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "SSL_write"));
  const int written = next(ssl, buffer, count);
  if (written <= 0 || !IsAnswer(buffer, count) || std::rename(kHold, kAnswered) != 0)
    return written;
  for (int look = 0; look < kLooks && access(kAnswered, F_OK) == 0; ++look) usleep(kPause);
  return written;
}
