#pragma once

#include "include/paths.h"

namespace VOSK::Tunvex::test {

inline constexpr char kReportLibrary[] = TUNVEX_TARGET "/lib/libvosktunvex.so";
inline constexpr int kReportTunnel = 3;
inline constexpr char kReportTunnelName[] = "branch";

// Turns every service on and defines one tunnel, in the settings alone: nothing is started.
void EnableAllReportSections();

}  // namespace VOSK::Tunvex::test
