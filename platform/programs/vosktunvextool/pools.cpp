#include <cstdlib>

#include "object/ippool.h"
#include "platform/programs/vosktunvextool/verbs.h"

namespace VOSK::Tunvex::tool {

int StartPools(Operands /*operands*/) {
  Ippool().StartAll();
  return EXIT_SUCCESS;
}

}  // namespace VOSK::Tunvex::tool
