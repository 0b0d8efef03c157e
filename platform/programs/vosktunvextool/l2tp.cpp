#include <cstdlib>

#include "platform/programs/vosktunvextool/verbs.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex::tool {

int RestoreL2tpKey(Operands /*operands*/) {
  return L2TPServer().RestorePSK() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

int RemoveL2tpKey(Operands /*operands*/) {
  return L2TPServer().RemovePlainPSK() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace VOSK::Tunvex::tool
