#pragma once

#include <optional>

#include "daemon/traffic_sampler.h"
#include "tc/tc.h"
#include "utils/socket_server.h"

// The daemon's four traffic-control threads. The timers reach the server through its socket, like
// any other client, so nothing is shared between them.
namespace VOSK::Tunvex {

void TcServerThread();
void TcSamplingTimerThread();
void TcCheckThread();
void ReportSamplingThread();

// Owns the system's one TC. Every command gets one answer; after a failure that is the result -1,
// and the connection is closed.
class TcServer : public PacketServer<TCPacket> {
 public:
  // Reads the tables and the stored counters, which wait for the database. Throws
  // TunvexException.
  void Load();

 private:
  bool Handle(int client, const TCPacket& request) override;
  void HandleError(int client, const TCPacket& request, const char* reason) override;

  const char* Change(const TCPacket& request);
  void ServeMarks(int client, const TCPacket& request);

  std::optional<TC> tc_;
  std::optional<TrafficSampler> sampler_;
};

// One pass of each timer. They log what fails.

void RequestSampling();
// Asks for a rebuild when the rules or a service's socket marks are not as they should be.
void CheckTrafficControl();
// False when it failed.
[[nodiscard]] bool SummariseReports();

}  // namespace VOSK::Tunvex
