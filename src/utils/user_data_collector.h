#pragma once

#include <span>
#include <string>

#include <json/value.h>

#include "include/enum_utilities.h"
#include "utils/user_data_db_helper.h"

namespace VOSK::Tunvex {

// Gathers how the package is configured and used, from its web APIs and this month's counters. The
// APIs run in the calling process; one that fails costs only its own member of the document. An
// unreadable counter throws TunvexException, and an answer of the wrong shape Json::Exception.
class UserDataCollector {
 public:
  virtual ~UserDataCollector() = default;

  // The document is the collector's own, and each call writes into it again.
  Json::Value& GetUserData();

  // Each fills one member: 0, or -1 when an API failed, with what was written until then kept.
  int CollectAppPriv(Json::Value& out) const;
  int CollectObject(Json::Value& out) const;
  int CollectLog(Json::Value& out) const;
  int CollectService(Json::Value& out) const;
  int CollectOverview(Json::Value& out) const;
  int CollectWebPortalUi(Json::Value& out) const;
  int CollectConnectivity(Json::Value& out) const;
  int CollectSite2Site(Json::Value& out) const;

  // The service's name in the document. InternalErrorException for a service that it leaves out.
  std::string AppPrivTypeToApiType(const std::string& application) const;
  std::string VpnTypeToApiType(const TUNVEX_VPN_TYPE& type) const;

 private:
  void AddCounters(std::span<const char* const> keys, Json::Value& out) const;

  Json::Value document_;
  UserDataDbHelper counters_;
};

}  // namespace VOSK::Tunvex
