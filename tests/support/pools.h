#pragma once

#include <initializer_list>
#include <string>

#include "include/paths.h"
#include "object/ippool.h"
#include "support/device.h"
#include "utils/json.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::test {

inline constexpr char kObjectsFile[] = TUNVEX_ETC "/tunvex_objects.conf";

inline Json::Value StoredPools() { return ParseJson(ReadText(kObjectsFile)).value(); }

inline Json::Value ListPools() {
  Json::Value pools;
  Ippool().GetConfig(pools);
  return pools;
}

// Pools of these ids, as far as a route to them cares: only their ids are taken.
inline void TakePoolIds(std::initializer_list<int> ids) {
  VPNConf conf("ippool");
  std::string flags = conf.GetText("used_interface");
  for (const int id : ids) flags.at(id) = '1';
  conf.SetText("used_interface", flags);
  conf.Save();
}

// Only in the settings file: nothing is started.
inline void PointService(const char* section, const std::string& interface, bool enable) {
  VPNConf conf(section);
  conf.SetText("ippool", interface);
  conf.SetFlag("enable", enable);
  conf.Save();
}

}  // namespace VOSK::Tunvex::test
