#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/db_base.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

// A rate that the targets must not exceed, on one service or on "all".
struct TrafficPolicy {
  virtual ~TrafficPolicy() = default;

  bool IsValid() const { return !policy_name.empty() && !service.empty(); }

  uint32_t ti_id = 0;  // 0: a new policy
  std::string policy_name;
  std::string service;       // a TUNVEX_VPN_TYPE name
  uint32_t speed_limit = 0;  // in the unit of a traffic-control rule's maximum; 0: none
  std::vector<UserTarget> targets;
};

// The speed-limit policies and the traffic samples. Failures are thrown as TunvexException, and
// leave the output as it was.
class TrafficDbHelper {
 public:
  // A sample holds the bytes moved in the `period` seconds that end at `time`.
  struct TrafficConf {
    uint32_t uid = 0;       // the system's user id
    std::string signature;  // exactly the connection record's
    int64_t period = 0;
    int64_t upload = 0;
    int64_t download = 0;
    int64_t time = 0;

    void Clear() { *this = TrafficConf(); }
    bool IsValid() const { return !signature.empty() && period != 0 && time != 0; }
  };

  struct TrafficServiceConf {
    uint32_t pid = 0;  // a TUNVEX_VPN_TYPE
    uint32_t online_user = 0;
    int64_t period = 0;
    int64_t upload = 0;
    int64_t download = 0;
    int64_t time = 0;

    void Clear() { *this = TrafficServiceConf(); }
    bool IsValid() const { return pid != 0 && period != 0 && time != 0; }
  };

  struct TrafficS2SConf {
    uint32_t tid = 0;  // the site's id
    int64_t period = 0;
    int64_t upload = 0;
    int64_t download = 0;
    int64_t time = 0;

    void Clear() { *this = TrafficS2SConf(); }
    bool IsValid() const { return tid != 0 && period != 0 && time != 0; }
  };

  // All that one reading of the counters gives.
  struct Sampling {
    std::vector<TrafficConf> connections;
    std::vector<TrafficServiceConf> services;
    std::vector<TrafficS2SConf> tunnels;
    // The daemon's name for the reading, which becomes the one that the samples end with.
    std::optional<int64_t> reading;
  };

  virtual ~TrafficDbHelper() = default;

  // Policies (traffic_db_helper.cpp). Listing, adding and deleting work as BlockDbHelper's do.
  // Adding also skips, as invalid, a policy for a service that the name table does not know.

  static void ListTrafficPolicy(std::vector<TrafficPolicy>& out);
  static void AddTrafficPolicy(const std::vector<TrafficPolicy>& policies);
  static void DelTrafficPolicy(const std::vector<TrafficPolicy>& policies);
  // The smallest limit among the policies of the user, its groups and all users, so one of 0 lifts
  // the others. 0 too when none applies, and for "admin". A service that the name table does not
  // know gets only the policies for "all".
  static void GetUserSpeedLimit(const std::string& user, const std::string& service,
                                uint32_t& limit);
  // The same for many users and services at once, in one query, of the users as Utils::FindUsers
  // found them. A user whom the system does not know is left out of `limits`: its own lookup gives
  // the failure.
  using UserService = std::pair<std::string, std::string>;
  static void GetUsersSpeedLimits(const std::set<UserService>& wanted,
                                  const Utils::KnownUsers& users,
                                  std::map<UserService, uint32_t>& limits);
  static void FetchTrafficPolicy(const DbResult& rows, std::vector<TrafficPolicy>& out);

  // Samples (traffic_db_helper_samples.cpp). That of a connection which is not online is dropped.

  static void InsertTrafficData(const TrafficConf& sample);
  static void InsertTrafficData(const TrafficServiceConf& sample);
  static void InsertTrafficData(const TrafficS2SConf& sample);
  // All or nothing, in one transaction. It asks the name service nothing, so a user who has been
  // deleted cannot hold up the others' samples.
  static void InsertSampling(const Sampling& sampling);
  // The reading that the stored samples end with, if one was named.
  static std::optional<int64_t> GetSampledReading();
  // Oldest first. The bounds are decimal seconds since the epoch, and both are included.
  static void ListServiceTraffic(std::vector<TrafficServiceConf>& out, const std::string& from,
                                 const std::string& to);
  // Deletes the samples and compacts the file. The hourly sums stay.
  static void ClearTrafficDb();
};

}  // namespace VOSK::Tunvex
