/*
 * Hands the class rules to the platform's tc library, reads the classes' counters back through the
 * tc program, and tells the web portal and the remote desktop about changes. The first two report
 * failure by throwing; the notices run in detached threads, whose outcome reaches nobody but the
 * log.
 */
#include "tc/tc_machine_control.h"

#include "include/exception.h"
#include "platform/core/interface.h"
#include "platform/tc/tc.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "utils/program.h"
#include "utils/thread_pool.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kService[] = "Tunvex";
constexpr char kTc[] = "/sbin/tc";

// The threads that call this are noexcept, so an exception that left it would end the whole
// daemon. It takes a plain function pointer, hence the lambdas passed to it capture nothing.
void Tell(const char* name, void (*tell)()) {
  try {
    tell();
    TUNVEX_LOG(LOG_DEBUG, "%s Success!", name);
  } catch (const std::exception& error) {
    TUNVEX_ERROR("%s Failed: %s", name, error.what());
  }
}

}  // namespace

void TCMachineController::UpdateTCRuleToSystem(const Json::Value& rules) {
  if (VOSKSetServiceTcRules(kService, rules) >= 0) return;
  TUNVEX_THROW(InternalErrorException(), "Can not Set TC Rule");
}

void TCMachineController::RenewTCRuleToSystem(const Json::Value& rules) {
  if (VOSKRenewServiceTcRules(kService, rules) >= 0) return;
  TUNVEX_THROW(InternalErrorException(), "Can not Set TC Rule");
}

void TCMachineController::RemoveTCRuleToSystem() {
  if (VOSKRemoveServiceTcRules(kService) >= 0) return;
  TUNVEX_THROW(InternalErrorException(), "Can not clear Tunvex TC Rule");
}

void TCMachineController::GetInterfacesTrafficData(const std::string& interface, ClassBytes& out) {
  // Emptied first, so that a failure leaves no counters of an earlier call behind.
  out.clear();
  const auto listing =
      ReadProgram(kTrafficControlLimit, kTc, "-s", "class", "show", "dev", interface);
  // A failed listing must not pass for an empty one: its classes would next be taken for new ones.
  if (!listing || (listing->status != 0 && VKLIBNetIfUp(interface.c_str()) != 0)) {
    // A listing that could not be had at all throws in any case. A non-zero exit status throws
    // only when VKLIBNetIfUp gives something other than 0; otherwise the text that was printed is
    // parsed, and an empty one gives no counters.
    TUNVEX_THROW(FileOperationException(), "Can not read traffic on dev [%s]", interface.c_str());
  }
  out = ParseClassListing(listing->text);
}

void TCMachineController::WebPortalRebuildTC() { StartDetachedThread(WebPortalRebuildTCThread); }

void TCMachineController::WebPortalRebuildBlockList() {
  StartDetachedThread(WebPortalRebuildBlockListThread);
}

void TCMachineController::RemoteDesktopRebuildTC() {
  StartDetachedThread(RemoteDesktopRebuildTCThread);
}

void TCMachineController::WebPortalRebuildTCThread() noexcept {
  Tell("WebPortal RebuildTC", [] { WebPortal::SendCmdToReverseProxy("rebuild_tc", ""); });
}

void TCMachineController::WebPortalRebuildBlockListThread() noexcept {
  Tell("WebPortal RebuildBlockList",
       [] { WebPortal::SendCmdToReverseProxy("reload_blockSites", ""); });
}

// Needs no lambda, because the command takes no arguments and is passed as it stands.
void TCMachineController::RemoteDesktopRebuildTCThread() noexcept {
  Tell("RemoteDesktop RebuildTC", RemoteDesktopHandler::RdpRebuildMarkCommand);
}

}  // namespace VOSK::Tunvex
