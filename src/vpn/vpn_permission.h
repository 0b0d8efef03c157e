#pragma once

namespace VOSK::Tunvex {

class VPNPermisson {
 public:
  // Ends every connection whose user may no longer use its service from where it came. Each is
  // read again just before its kick, and kept if it has ended or been given the privilege since.
  // One that cannot be ended does not shield the others: all are tried, and then the first failure
  // is thrown. Blocks for as long as the kicks take, ten seconds each for OpenVPN.
  static void CheckOnlineUserPrivilegeMain();
};

}  // namespace VOSK::Tunvex
