#pragma once

#include <functional>

#include "include/log.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {

// Runs one pass of a timer. What it throws is logged, and never ends the thread.
void RunPass(const std::function<void()>& pass, SourceLine where = SourceLine::Here());

// A timer thread's body: sleep, pass, and again.
[[noreturn]] void RunEvery(Clock::Duration period, const std::function<void()>& pass,
                           SourceLine where = SourceLine::Here());

}  // namespace VOSK::Tunvex
