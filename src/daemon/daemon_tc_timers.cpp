#include <cstdio>

#include "daemon/daemon_tc.h"
#include "daemon/timer.h"
#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "remotedesktop/remotedesktop_handler.h"
#include "report/report_db_helper.h"
#include "tc/tc_client.h"
#include "utils/program.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex {
namespace {

constexpr std::chrono::seconds kSamplingPeriod{10};
constexpr std::chrono::seconds kCheckPeriod{1800};
constexpr std::chrono::seconds kReportPeriod{3600};
constexpr std::chrono::seconds kReportRetry{10};

bool RulesAreSound() {
  const std::optional<ProgramOutput> output =
      ReadProgram(kPackageToolLimit, kPackageTool, "-t", "-c");
  if (!output) {
    TUNVEX_ERROR("Failed to excute cmd [%s]", kPackageTool);
    return false;
  }
  const std::string verdict = output->text.substr(0, output->text.find('\n'));
  if (vosk::Contains(verdict, kTcWorksWell)) return true;
  TUNVEX_ERROR("Find TC Rule Error [%s]", verdict.c_str());
  return false;
}

bool PortalMarksAreSound() {
  WPConf portal;
  WebPortal::LoadConfig(portal);
  if (!portal.enable || RunProgram(kPackageToolLimit, kPackageTool, "-p", "-t") == 0) return true;
  TUNVEX_ERROR("failed to excute vosktunvexdtool");
  return false;
}

// A gateway that cannot be asked would not hear of a rebuild either.
bool GatewayMarksAreSound() {
  try {
    return RemoteDesktopHandler::RdpMarkCheckCommand() != 0;
  } catch (const std::exception&) {
    TUNVEX_ERROR("Failed to Check RemoteDesktop TC");
    return true;
  }
}

}  // namespace

void TcSamplingTimerThread() { RunEvery(kSamplingPeriod, RequestSampling); }

void TcCheckThread() { RunEvery(kCheckPeriod, CheckTrafficControl); }

void ReportSamplingThread() {
  for (;;) Clock::Get().Sleep(SummariseReports() ? kReportPeriod : kReportRetry);
}

void RequestSampling() {
  try {
    AskTcServer(MakeTcRequest(TC_SAMPLING), "TC Deamon Sampling Fail!");
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("TC timer Error: %s", error.what());
  }
}

void CheckTrafficControl() {
  try {
    bool sound = RulesAreSound();
    sound &= PortalMarksAreSound();
    sound &= GatewayMarksAreSound();
    const bool asked_for = std::remove(kTcRebuildMarker) == 0;
    if (sound && !asked_for) return;
    TUNVEX_ERROR("Try to Rebuild TC Rule");
    AskTcServer(MakeTcRequest(TC_REBUILD_TC_RULE), "TC Deamon Rebuild TC Rule Result Failed!");
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("TC Check Error: %s", error.what());
  }
}

bool SummariseReports() {
  try {
    ReportDbHelper::SampleLastHourReportData();
    return true;
  } catch (const std::exception&) {
    TUNVEX_ERROR("TC Report Sampling Error");
    return false;
  }
}

}  // namespace VOSK::Tunvex
