#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "vpn/dhcp.h"

// The record of the leases handed out, from which the daemon's next start learns what to keep and
// what to give back. A missing file is an empty one. Failures are thrown as TunvexException.
namespace VOSK::Tunvex {

// One member of the file, without times. Nothing for one that is malformed.
[[nodiscard]] std::optional<DhcpLease> ParseLeaseFileEntry(const std::string& key,
                                                           const Json::Value& entry);

// Logs a malformed member, and goes on without it.
[[nodiscard]] std::vector<DhcpLease> ReadLeaseFile();
void WriteLeaseFile(const std::vector<DhcpLease>& leases);

void WriteLeaseFileEntry(const DhcpLease& lease);
void RemoveLeaseFileEntry(const DhcpLease& lease);

}  // namespace VOSK::Tunvex
