#pragma once

namespace VOSK::Tunvex::test {

// Without a path: a program that is linked to the library must not load a second copy.
inline constexpr char kReportLibrary[] = "libvosktunvex.so";
inline constexpr int kReportTunnel = 3;
inline constexpr char kReportTunnelName[] = "branch";

// Turns every service on and defines one tunnel, in the settings alone: nothing is started.
void EnableAllReportSections();

}  // namespace VOSK::Tunvex::test
