#include "tc/tc_machine_control.h"

#include "include/exception.h"
#include "platform/core/interface.h"
#include "platform/tc/tc.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kService[] = "Tunvex";
constexpr char kTc[] = "/sbin/tc";

}  // namespace

void TCMachineController::UpdateTCRuleToSystem(const Json::Value& rules) {
  if (VOSKSetServiceTcRules(kService, rules) >= 0) return;
  TUNVEX_THROW(InternalErrorException(), "Can not Set TC Rule");
}

void TCMachineController::RemoveTCRuleToSystem() {
  if (VOSKRemoveServiceTcRules(kService) >= 0) return;
  TUNVEX_THROW(InternalErrorException(), "Can not clear Tunvex TC Rule");
}

void TCMachineController::GetInterfacesTrafficData(const std::string& interface, ClassBytes& out) {
  out.clear();
  const auto listing = ReadProgram(kTc, "-s", "class", "show", "dev", interface);
  // A failed listing must not pass for an empty one: its classes would next be taken for new ones.
  if (!listing || (listing->status != 0 && VKLIBNetIfUp(interface.c_str()) != 0)) {
    TUNVEX_THROW(FileOperationException(), "Can not read traffic on dev [%s]", interface.c_str());
  }
  out = ParseClassListing(listing->text);
}

}  // namespace VOSK::Tunvex
