#pragma once

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "include/exception.h"

// Each target defines this. Refusing the input with a TunvexException is fine; any other way out,
// and any failed CHECK, is a finding.
void Fuzz(std::string_view input);

#define CHECK(condition) \
  ((condition) ? void() : (fputs("Failed: " #condition "\n", stderr), abort()))

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Fuzz({reinterpret_cast<const char*>(data), size});
  } catch (const VOSK::Tunvex::TunvexException&) {
  }
  return 0;
}
