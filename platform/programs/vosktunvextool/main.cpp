#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "include/log.h"
#include "platform/base/text.h"
#include "platform/programs/vosktunvextool/verbs.h"

namespace VOSK::Tunvex::tool {
namespace {

constexpr int kWrongUsage = 2;

struct Verb {
  const char* words;     // that select it, such as "-t -d"
  const char* operands;  // that follow, such as "USER ADDRESS"
  int (*run)(Operands);
};

constexpr std::initializer_list<Verb> kVerbs = {
    {"openvpn login", "USER ADDRESS FROM INTERFACE", OpenVpnLogin},
    {"openvpn logout", "ADDRESS", OpenVpnLogout},
    {"openvpn logout-all", "", OpenVpnLogoutAll},
    {"-t -m", "USER KEY SERVICE", PrintSocketMarks},
    {"-t -d", "USER KEY SERVICE", DeleteTcUser},
    {"-t -c", "", CheckTcRules},
    {"-p -t", "", CheckPortalMarks},
    {"pools start", "", StartPools},
    {"services list", "", ListServices},
    {"services start", "SERVICE", StartService},
    {"connections close", "", CloseConnections},
    {"l2tp restore-psk", "", RestoreL2tpKey},
    {"l2tp remove-psk", "", RemoveL2tpKey},
};

int Run(const Verb& verb, Operands operands) {
  try {
    return verb.run(operands);
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to run [%s]: %s", verb.words, error.what());
    fprintf(stderr, "vosktunvextool %s failed: see the system log\n", verb.words);
    return EXIT_FAILURE;
  }
}

int Dispatch(Operands arguments) {
  for (const Verb& verb : kVerbs) {
    const std::vector<std::string_view> words = vosk::SplitWords(verb.words);
    if (arguments.size() == words.size() + vosk::SplitWords(verb.operands).size() &&
        std::equal(words.begin(), words.end(), arguments.begin())) {
      return Run(verb, arguments.subspan(words.size()));
    }
  }
  fprintf(stderr, "Usage:\n");
  for (const Verb& verb : kVerbs) {
    fprintf(stderr, "  vosktunvextool %s %s\n", verb.words, verb.operands);
  }
  return kWrongUsage;
}

}  // namespace
}  // namespace VOSK::Tunvex::tool

int main(int argc, char** argv) {
  // A daemon that goes away in the middle of a request is a failure like any other.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  return VOSK::Tunvex::tool::Dispatch(arguments);
}
