/*
 * Keeps the two tables behind VPN traffic shaping: the rules of each interface, and the marks,
 * which tie a number to a user, address, service and direction. The constructor loads both from
 * their files or generates defaults; changes are made in memory and reach the files through Save.
 * New marks count upwards from the mark table's "total", and `marks_at_` indexes them by address,
 * so it has to change whenever the marks do. During a rebuild, answers about users are remembered
 * in `rebuild_`.
 */
#include "tc/tc.h"

#include <algorithm>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "platform/core/interface.h"
#include "platform/tc/tc.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kRuleFile[] = TUNVEX_ETC "/vosktc/tc.json";
constexpr char kMarkFile[] = TUNVEX_ETC "/vosktc/mark.json";
constexpr char kSystemSettings[] = "/etc.defaults/voskinfo.conf";
constexpr char kMaxRateKey[] = "tc_qos_max_rate";
constexpr int kValueSize = 1024;

// A mark above this asks for a rebuild, which starts the numbers again.
constexpr int kLastMarkWithoutRebuild = 999;

enum InterfaceKind : int { kVirtual = 1, kPhysical = 2 };

uint32_t ReadMaxRate() {
  char value[kValueSize];
  const bool found = VKLIBCFileGetKeyValue(kSystemSettings, kMaxRateKey, value, sizeof value) > 0;
  const int32_t rate = found ? vosk::ParseNumber<int32_t>(value).value_or(0) : 0;
  // A missing key, a text that is no number, 0 and a negative rate all end in the exception below.
  // InitAll calls this outside its try, so the constructor then throws as well.
  if (rate > 0) return rate;
  TUNVEX_THROW(InternalErrorException("Failed to get key"), "Failed to get key [%s] in [%s]",
               kMaxRateKey, kSystemSettings);
}

Json::Value LoadTable(const char* path, bool (*has_shape)(const Json::Value&)) {
  const std::optional<std::string> text = vosk::ReadFile(path);
  if (!text) TUNVEX_THROW(FileOperationException(), "Can not open file [%s]", path);
  std::string reason;
  std::optional<Json::Value> table = ParseJson(*text, &reason);
  // The shape is checked once here, so that later code can read members such as "total" directly.
  // Text that parses but has the wrong shape is reported with a fixed reason, as there is no parse
  // error to quote.
  if (table && has_shape(*table)) return std::move(*table);
  TUNVEX_ERROR("Reader TC Fail at [%s]", path);
  TUNVEX_THROW(FileOperationException(), "Reason is %s", table ? "wrong shape" : reason.c_str());
}

void SaveTable(const std::string& path, const Json::Value& table) {
  // The text goes to a temporary file that is then renamed to `path`, so a failed write leaves the
  // previous table in place. Both failures discard the temporary file before they throw.
  vosk::StagedFile file(path);
  if (!file.WriteAs(path + ".tmp", WriteJson(table) + "\n")) {
    FileUtils::Discard(file);
    TUNVEX_THROW(FileOperationException(), "Can not open file [%s]", file.Temporary().c_str());
  }
  if (!file.Commit()) {
    FileUtils::Discard(file);
    TUNVEX_THROW(InternalErrorException(), "Failed to rename file from [%s] to [%s]",
                 file.Temporary().c_str(), path.c_str());
  }
}

// Nobody else can make entries where the marker lies, and so none can stand in its way.
bool AskForRebuild() { return MakePackageDirectory() && VKLIBCFileTouch(kTcRebuildMarker) >= 0; }

// Moves the items that stay: copying hundreds of rules would slow every login.
template <class Predicate>
void KeepIf(Json::Value& array, Predicate keep) {
  // Starting from an array and not from null keeps a table that loses all its items an empty
  // array.
  Json::Value kept = Json::arrayValue;
  for (Json::Value& item : array) {
    if (keep(std::as_const(item))) kept.append(std::move(item));
  }
  array.swap(kept);
}

// Asks once in a rebuild, and each time otherwise.
template <class Key, class Ask>
uint32_t Remembered(std::map<Key, uint32_t>* answers, const Key& key, Ask ask) {
  if (answers == nullptr) return ask();
  const auto known = answers->find(key);
  // ask() runs before anything is inserted, so if it throws, no answer is remembered and the next
  // call asks again.
  return known != answers->end() ? known->second : answers->emplace(key, ask()).first->second;
}

}  // namespace

TC::TC() : TC(new TCMachineController, new TCRepository) {}

TC::TC(TCMachineController* controller, TCRepository* repository)
    : repository_(repository), controller_(controller) {
  // Needs both members set, since generating the defaults asks `controller_` for the interfaces.
  InitAll();
}

void TC::InitAll() {
  max_rate_ = ReadMaxRate();
  // Rules refer to marks by number, so the files are used only as a pair: if either is missing,
  // both are generated anew.
  if (VKLIBCFileExist(kRuleFile) != 0 && VKLIBCFileExist(kMarkFile) != 0) {
    try {
      Load();
      // Lies inside the try, so a TunvexException from here also leads to the defaults.
      // GenAllConfig replaces both tables, whatever a load that broke off has left in them.
      return ForgetOfflineOwners();
    } catch (const TunvexException&) {
      TUNVEX_ERROR("Some TC files were broken. Generate default config");
    }
  }
  GenAllConfig();
}

void TC::Load() {
  rules_ = LoadTable(kRuleFile, IsRuleTable);
  marks_ = LoadTable(kMarkFile, IsMarkTable);
  // Reads `marks_`, so it has to follow the line above.
  IndexMarks();
  // No user has had a mark yet, so any user's class is left from a rebuild that was cut short.
  stale_classes_ = marks_["total"].asInt() == kLastServiceMark;
}

void TC::Save() {
  SaveTable(kRuleFile, rules_);
  SaveTable(kMarkFile, marks_);
}

void TC::GenAllConfig() {
  GenAllDefaultTCRule();
  GenDefaultUserMark();
  Save();
}

void TC::GenAllDefaultTCRule() {
  std::vector<std::string> interfaces;
  controller_->GetWanAllIfs(interfaces);
  controller_->GetLanAllIfs(interfaces);
  interfaces.emplace_back("lo");

  Json::Value service_rules;
  GenServiceDefaultRule(service_rules);
  rules_ = Json::arrayValue;
  // AppendInterface takes the rules by value, so each interface gets its own copy to change.
  for (const std::string& interface : interfaces) AppendInterface(interface, service_rules);
}

void TC::GenDefaultUserMark() {
  marks_ = Json::objectValue;
  for (const TUNVEX_VPN_TYPE service : kShapedServices) {
    // A service's entry has the negated service number as its uid, and its key is the mark that
    // ServiceRule gets for the same service.
    marks_["user"][std::to_string(GetServiceMark(service))]["uid"] = -service;
  }
  // HandOutMark adds 1 to this, so the first user's mark is kLastServiceMark + 1 and cannot meet a
  // service's mark.
  marks_["total"] = kLastServiceMark;
  marks_at_.clear();
  stale_classes_ = true;
}

void TC::GenServiceDefaultRule(Json::Value& out) const {
  out = Json::arrayValue;
  for (const TUNVEX_VPN_TYPE service : kShapedServices) {
    out.append(ServiceRule(GetServiceMark(service), max_rate_));
  }
}

void TC::AppendInterface(const std::string& interface, Json::Value rules) {
  // Appends without looking for an entry of the same name; IsInterfaceExist can tell beforehand.
  Json::Value& entry = rules_.append(Json::objectValue);
  entry["interface"] = interface;
  entry["maximum"] = max_rate_;
  entry["tc_type"] = controller_->IsVirtualIf(interface) ? kVirtual : kPhysical;
  entry["rule"] = std::move(rules);
}

void TC::AddInterfaceWithDefaultRule(const std::string& interface, const std::string& service) {
  Json::Value rules;
  // Unlike a generated interface, this one starts with the rule of a single service.
  rules.append(ServiceRule(GetServiceMark(Utils::StringToServiceType(service)), max_rate_));
  AppendInterface(interface, std::move(rules));
}

bool TC::IsInterfaceExist(const std::string& interface) const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [&](const Json::Value& entry) { return entry["interface"] == interface; });
}

void TC::RemoveNonExistIfaceFromTCRule() {
  KeepIf(rules_, [](const Json::Value& entry) {
    return VKLIBNetIfUp(entry["interface"].asCString()) != 0;
  });
}

void TC::RemoveMarkFormTCRule(int mark) { RemoveMarksFromTCRule({mark}); }

void TC::RemoveMarksFromTCRule(const std::set<int>& marks) {
  for (Json::Value& entry : rules_) {
    KeepIf(entry["rule"],
           [&](const Json::Value& rule) { return !marks.contains(rule["mark"].asInt()); });
  }
  // An interface left with one rule or none is dropped: of two rules, losing one removes the
  // entry, while of three it stays with two. The test covers every interface, also one that lost
  // nothing in this call.
  KeepIf(rules_, [](const Json::Value& entry) { return entry["rule"].size() > 1; });
}

int TC::GetServiceMark(TUNVEX_VPN_TYPE service) { return kServiceMarkBase + service; }

TC::Owners TC::SavedUserMarks() {
  Owners marks;
  // Reads the file and not `marks_`, so it gives what was last saved. A file that is missing,
  // unreadable or of the wrong shape gives an empty list instead of an exception.
  const std::optional<std::string> text = vosk::ReadFile(kMarkFile);
  const std::optional<Json::Value> table = text ? ParseJson(*text) : std::nullopt;
  if (!table || !IsMarkTable(*table)) return marks;
  const Json::Value& entries = (*table)["user"];
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (std::optional<MarkOwner> owner = OwnerOf(*entry))
      marks.emplace_back(std::stoi(entry.name()), std::move(*owner));
  }
  return marks;
}

// A mark under a service that has no class would limit nothing.
MarkOwner TC::Identify(const std::string& user, const std::string& address,
                       const std::string& service) {
  MarkOwner client = {.address = address, .service = Utils::StringToServiceType(service)};
  if (std::count(std::begin(kShapedServices), std::end(kShapedServices), client.service) == 0) {
    TUNVEX_THROW(InternalErrorException(), "unknown service");
  }
  // Asked last, so an unknown service is refused without a lookup. The direction is left for
  // GetNewUserMark to fill in.
  client.uid = UidOf(user);
  return client;
}

uint32_t TC::UidOf(const std::string& user) {
  return Remembered(rebuild_ != nullptr ? &rebuild_->uids : nullptr, user, [&] {
    uint32_t uid = 0;
    repository_->GetUserUid(user, uid);
    return uid;
  });
}

uint32_t TC::LimitOf(const std::string& user, const std::string& service) {
  // The service is part of the key because one user can have a different limit for each.
  return Remembered(rebuild_ != nullptr ? &rebuild_->limits : nullptr, std::pair(user, service),
                    [&] { return repository_->GetUserLimitSpeed(user, service); });
}

int TC::GetNewUserMark(const std::string& user, const std::string& address,
                       const std::string& service, VPNTranType direction) {
  // A mark stands for one direction, so a client needs two calls, one for upload and one for
  // download, before FindMarks reports success.
  MarkOwner owner = Identify(user, address, service);
  owner.direction = direction;
  return HandOutMark(owner);
}

int TC::HandOutMark(const MarkOwner& owner) {
  // Numbers only rise here: a total of 998 gives 999 without further ado, and a total of 999 gives
  // 1000, which asks for a rebuild but is still handed out. The checks come before the tables
  // change, so a throw leaves both as they were.
  const int mark = marks_["total"].asInt() + 1;
  if (mark > kLastMarkWithoutRebuild && !AskForRebuild()) {
    TUNVEX_THROW(FileOperationException(), "Failed to touch [%s]", kTcRebuildMarker);
  }
  // One mark that the platform cannot carry would have it refuse everybody's rules.
  if (mark > vosk::tc::kLastMark) TUNVEX_FAIL(InternalErrorException, "No mark is left");
  const std::string key = std::to_string(mark);
  marks_["user"][key] = ToMarkEntry(owner);
  marks_["total"] = mark;
  marks_at_[owner.address].insert(key);
  return mark;
}

void TC::IndexMarks() {
  // Emptied first, so that no key of an earlier table survives. Entries for which OwnerOf finds no
  // owner stay out of the index.
  marks_at_.clear();
  const Json::Value& entries = marks_["user"];
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (const std::optional<MarkOwner> owner = OwnerOf(*entry))
      marks_at_[owner->address].insert(entry.name());
  }
}

// In the order of the mark table's keys.
TC::Owners TC::MarksAt(const std::string& address) const {
  Owners found;
  const auto keys = marks_at_.find(address);
  if (keys == marks_at_.end()) return found;
  for (const std::string& key : keys->second) {
    // The table has the last word: a key whose mark now belongs to another address is passed over.
    const std::optional<MarkOwner> owner = OwnerOf(marks_["user"][key]);
    if (owner && owner->address == address) found.emplace_back(std::stoi(key), *owner);
  }
  return found;
}

bool TC::GetOnlineUserMark(const std::string& user, const std::string& address, int& upload,
                           int& download) {
  uint32_t uid = 0;
  repository_->GetUserUid(user, uid);
  return FindMarks(uid, address, upload, download);
}

bool TC::FindMarks(uint32_t uid, const std::string& address, int& upload, int& download) const {
  // 0 stands for "no mark", and the results are set even when the answer is false: with only an
  // upload mark 500, the caller gets 500, 0 and false.
  upload = download = 0;
  for (const auto& [mark, owner] : MarksAt(address)) {
    // If a client has several marks for one direction, the last in the order of MarksAt wins. Keys
    // are texts, so "1000" sorts before "999" and 999 would be the result.
    if (owner.uid == uid) (owner.direction == VPN_TRAN_UPLOAD ? upload : download) = mark;
  }
  return upload != 0 && download != 0;
}

}  // namespace VOSK::Tunvex
