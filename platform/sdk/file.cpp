#include "platform/sdk/file.h"

#include "platform/base/file.h"
#include "platform/core/error.h"

int VOSKFileCopy(const char* from, const char* to) {
  const std::optional<std::string> content = vosk::ReadFile(from);
  if (!content) return VKLIB_FAILURE(VKLIB_ERR_READ);
  return vosk::ReplaceFile(to, *content) ? 0 : VKLIB_FAILURE(VKLIB_ERR_WRITE);
}
