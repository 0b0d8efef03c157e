/*
 * Joins the bytes of the installed classes with the owners in the mark table, and sums them up by
 * user and by service. ReadCounters makes one record for each owned class, and AddUp folds those
 * records into a JSON document.
 */
#include <set>

#include "tc/tc.h"

namespace VOSK::Tunvex {
namespace {

void AddUp(const std::vector<TC::Counter>& counters, Json::Value& sample) {
  for (const TC::Counter& counter : counters) {
    const MarkOwner& owner = counter.owner;
    const char* direction = owner.direction == VPN_TRAN_UPLOAD ? "upload" : "download";
    Json::Value& client = sample[std::to_string(owner.uid)][owner.address];
    Json::Value& service = sample[std::to_string(-owner.service)];
    client[direction] = Json::UInt64{client[direction].asUInt64() + counter.bytes};
    service[direction] = Json::UInt64{service[direction].asUInt64() + counter.bytes};
    service[owner.address] = 1;
  }
}

}  // namespace

void TC::ReadCounters(const std::string& interface, std::vector<Counter>& out) {
  // The table in memory would credit a former owner's bytes to whoever holds the mark now.
  if (stale_classes_) return;
  ClassBytes classes;
  controller_->GetInterfacesTrafficData(interface, classes);
  // Const, so that looking up an unknown mark yields null rather than adding a member to the
  // table.
  const Json::Value& entries = marks_["user"];
  for (const auto& [mark, bytes] : classes) {
    std::optional<MarkOwner> owner = OwnerOf(entries[std::to_string(mark)]);
    if (owner && owner->uid != 0) out.push_back({interface, mark, std::move(*owner), bytes});
  }
}

std::vector<TC::Counter> TC::ReadCounters() {
  // A bridge that is both WAN and LAN has two entries, but one set of classes.
  std::set<std::string> interfaces;
  for (const Json::Value& entry : rules_) interfaces.insert(entry["interface"].asString());
  std::vector<Counter> counters;
  for (const std::string& interface : interfaces) ReadCounters(interface, counters);
  return counters;
}

void TC::GetTrafficData(Json::Value& out) {
  out = Json::objectValue;
  AddUp(ReadCounters(), out);
}

void TC::GetInterfacesTrafficData(const std::string& interface, Json::Value& out) {
  std::vector<Counter> counters;
  ReadCounters(interface, counters);
  AddUp(counters, out);
}

}  // namespace VOSK::Tunvex
