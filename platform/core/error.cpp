#include "platform/core/error.h"

namespace {

thread_local struct {
  int code = 0;
  const char* file = "";
  int line = 0;
} last_error;

}  // namespace

void VKLIBCErrSetEx(int code, const char* file, int line) { last_error = {code, file, line}; }
int VKLIBCErrGet() { return last_error.code; }
const char* VKLIBCErrorGetFile() { return last_error.file; }
int VKLIBCErrorGetLine() { return last_error.line; }
