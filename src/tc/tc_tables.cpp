#include "tc/tc_tables.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/tc/tc.h"
#include "utils/json.h"

namespace VOSK::Tunvex {
namespace {

constexpr int kServiceGuarantee = 100;
constexpr int kUserGuarantee = 1;
constexpr int kPriority = 2;

Json::Value Rule(int mark, int parent, int guaranteed, uint32_t maximum) {
  Json::Value rule;
  rule["ignore_guaranteed"] = true;
  rule["guaranteed"] = guaranteed;
  rule["maximum"] = maximum;
  rule["mark"] = mark;
  rule["parent"] = parent;
  rule["priority"] = kPriority;
  return rule;
}

bool IsMarkUpTo(const Json::Value& mark, int last) {
  return mark.isInt() && mark.asInt() > kServiceMarkBase && mark.asInt() <= last;
}

bool IsArrayOf(const Json::Value& array, bool (*is_item)(const Json::Value&)) {
  return array.isArray() && std::all_of(array.begin(), array.end(), is_item);
}

bool IsRule(const Json::Value& rule) {
  return IsMarkUpTo(Member(rule, "mark"), vosk::tc::kLastMark) && rule["parent"].isInt() &&
         rule["guaranteed"].isUInt() && rule["maximum"].isUInt() && rule["priority"].isInt();
}

bool IsInterfaceEntry(const Json::Value& entry) {
  return Member(entry, "interface").isString() && entry["maximum"].isUInt() &&
         entry["maximum"].asUInt() > 0 && IsArrayOf(entry["rule"], IsRule);
}

}  // namespace

Json::Value ToMarkEntry(const MarkOwner& owner) {
  Json::Value entry;
  entry["uid"] = owner.uid;
  entry["ip"] = owner.address;
  entry["trans"] = owner.direction;
  entry["parent_mark"] = kServiceMarkBase + owner.service;
  return entry;
}

std::optional<MarkOwner> OwnerOf(const Json::Value& mark_entry) {
  MarkOwner owner;
  int direction = 0;
  const Json::Value& uid = Member(mark_entry, "uid");
  const Json::Value& parent = Member(mark_entry, "parent_mark");
  if (!uid.isUInt() || !IsMarkUpTo(parent, kLastServiceMark) ||
      !TakeMember(mark_entry, "ip", owner.address) || !TakeMember(mark_entry, "trans", direction)) {
    return std::nullopt;
  }
  owner.uid = uid.asUInt();
  owner.direction = direction == VPN_TRAN_UPLOAD ? VPN_TRAN_UPLOAD : VPN_TRAN_DOWNLOAD;
  owner.service = static_cast<TUNVEX_VPN_TYPE>(parent.asInt() - kServiceMarkBase);
  return owner;
}

Json::Value ServiceRule(int mark, uint32_t maximum) {
  return Rule(mark, 0, kServiceGuarantee, maximum);
}

Json::Value UserRule(int mark, int parent, uint32_t limit) {
  return Rule(mark, parent, kUserGuarantee, limit);
}

bool IsRuleTable(const Json::Value& document) {
  return IsArrayOf(document, IsInterfaceEntry) && !document.empty();
}

// A mark above "total" would be handed out a second time.
bool IsMarkTable(const Json::Value& document) {
  int total = 0;
  const Json::Value& entries = Member(document, "user");
  if (!TakeMember(document, "total", total) || total < kLastServiceMark ||
      total > vosk::tc::kLastMark || !entries.isObject()) {
    return false;
  }
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const int mark = vosk::ParseNumber<int>(entry.name()).value_or(0);
    const bool whole =
        mark > kLastServiceMark ? OwnerOf(*entry).has_value() : Member(*entry, "uid").isInt();
    if (!whole || !IsMarkUpTo(mark, total) || entry.name() != std::to_string(mark)) return false;
  }
  return true;
}

}  // namespace VOSK::Tunvex
