// Loaded into the gateway by a test that must act between a websocket upgrade's answer and what
// the gateway does next. While /run/hold-answer exists, the next answer is sent, the file becomes
// /run/answered, and the thread that sent it waits, for 10 s at most, until the test removes that.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

struct ssl_st;

namespace {

constexpr char kHold[] = "/run/hold-answer";
constexpr char kAnswered[] = "/run/answered";
constexpr char kAnswer[] = "HTTP/1.1 101";
constexpr std::chrono::seconds kHoldAtMost{10};
constexpr std::chrono::milliseconds kPause{10};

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
  const auto deadline = std::chrono::steady_clock::now() + kHoldAtMost;
  while (access(kAnswered, F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPause);
  }
  return written;
}
