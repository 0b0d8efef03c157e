#pragma once

#include <vector>

#include "vpn/dhcp.h"

// The record of the leases handed out, from which the daemon's next start learns what to keep and
// what to give back. A missing file is an empty one. Failures are thrown as TunvexException.
namespace VOSK::Tunvex {

// Logs a malformed member, and goes on without it.
[[nodiscard]] std::vector<DhcpLease> ReadLeaseFile();
void WriteLeaseFile(const std::vector<DhcpLease>& leases);

void WriteLeaseFileEntry(const DhcpLease& lease);
void RemoveLeaseFileEntry(const DhcpLease& lease);

}  // namespace VOSK::Tunvex
