#include "utils/program.h"

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/owner.h"

namespace VOSK::Tunvex {

std::optional<ProgramOutput> detail::Drain(FILE* stream) {
  if (stream == nullptr) return std::nullopt;
  vosk::Owner<FILE, VKLIBCPclose> pipe(stream);
  std::optional<std::string> text = vosk::ReadAll(fileno(stream));
  if (!text) return std::nullopt;
  return ProgramOutput{VKLIBCPclose(pipe.release()), std::move(*text)};
}

void RunScript(const ScriptCall& call, const char* failure, SourceLine where) {
  if (VKLIBCExec(call.script, call.verb, call.argument, nullptr, nullptr) == 0) return;
  WriteLog(where, LOG_ERR, "%s", failure);
  throw InternalErrorException();
}

}  // namespace VOSK::Tunvex
