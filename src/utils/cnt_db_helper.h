#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "include/enum_utilities.h"
#include "utils/paging.h"

namespace VOSK::Tunvex {

// The stop time of a connection that is still online.
inline constexpr int64_t kStillOnline = std::numeric_limits<int64_t>::max();

// The connection records: one row for every tunnel or session that a user holds or held. Failures
// are thrown as TunvexException, and leave the output as it was. Times are seconds since the epoch,
// and -1 means not set.
class CntDbHelper {
 public:
  struct Conf {
    // On a listed record the account id. For AddCnt without a user name, the system's user id.
    uint32_t aid = 0;
    std::string username;
    std::string protocol;   // a TUNVEX_VPN_TYPE name
    std::string signature;  // how the service knows the connection; for a VPN, the tunnel address
    std::string ip_from;
    uint64_t upload = 0;  // the two sums come from ListCntWithTraffic only
    uint64_t download = 0;
    int64_t time_start = -1;
    int64_t time_stop = -1;
    int64_t time_duration = 0;
    bool status = false;  // ended abnormally

    void Clear() { *this = Conf(); }
    bool IsValid() const { return !protocol.empty() && !signature.empty(); }
  };

  // One account's use of one service.
  struct UidAggrConf {
    uint32_t aid = 0;
    std::string username;
    std::string protocol;
    uint32_t count = 0;
    uint64_t upload = 0;
    uint64_t download = 0;
    int64_t time_start = -1;
    int64_t time_stop = -1;
    int64_t last_conn_time = 0;

    void Clear() { *this = UidAggrConf(); }
  };

  // A row must pass every filter that is set, and a list by any one of its entries.
  struct SearchCond : Paging {
    static constexpr std::string_view SortColumnWhitelist[] = {
        "count",    "username",   "protocol",  "signature",     "ip_from",       "upload",
        "download", "time_start", "time_stop", "time_duration", "last_conn_time"};

    int online = 0;       // 1: online rows only
    std::string keyword;  // anywhere in the user name
    std::vector<uint32_t> aids;
    std::vector<std::string> protocols;
    std::vector<std::string> signatures;  // anywhere in the signature: 10.0.0.1 finds 10.0.0.10
    std::vector<std::string> ip_froms;    // anywhere in the client's address
    int64_t time_start = -1;
    int64_t time_stop = -1;
    int64_t time_from = -1;  // connections that overlap this range, and their traffic within it
    int64_t time_to = -1;

    void Clear() { *this = SearchCond(); }
    bool IsValid() const { return SortsByOneOf(SortColumnWhitelist); }
    std::string GetSqlCond(const DbBase& db) const;
  };

  virtual ~CntDbHelper() = default;

  static void AddCnt(const Conf& conf);
  // Closes the online row. A normal end closes only the connection from the record's `ip_from`; an
  // abnormal one closes every connection of the service with that signature.
  static void UpdateCnt(const Conf& conf);
  // Closes a service's online rows as abnormal: all of them, or those of the connections that began
  // by `began_by`.
  static void CheckAbnormalCnt(const std::string& protocol,
                               time_t began_by = std::numeric_limits<time_t>::max());

  static void ListCnt(std::vector<Conf>& out, const SearchCond& cond);
  // The online connections, of one service or of all.
  static std::vector<Conf> ListOnline(TUNVEX_VPN_TYPE service = TUNVEX_VPN_ALL);
  static void ListCntWithTraffic(std::vector<Conf>& out, const SearchCond& cond);
  static void ListUidAggrCnt(std::vector<UidAggrConf>& out, const SearchCond& cond);
  static uint32_t CountCnt(const SearchCond& cond);
  static uint32_t CountUidAggrCnt(const SearchCond& cond);
  // Whether any row, online or not, has this IP address for its signature.
  static bool CheckSessionExist(const char* address);
};

}  // namespace VOSK::Tunvex
