#include "daemon/timer.h"

namespace VOSK::Tunvex {

void RunPass(const std::function<void()>& pass, SourceLine where) {
  try {
    pass();
  } catch (const std::exception& error) {
    WriteLog(where, LOG_ERR, "Timer pass failed: %s", error.what());
  }
}

void RunEvery(Clock::Duration period, const std::function<void()>& pass, SourceLine where) {
  for (;;) {
    Clock::Get().Sleep(period);
    RunPass(pass, where);
  }
}

}  // namespace VOSK::Tunvex
