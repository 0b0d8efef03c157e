#include "object/ippool.h"

#include <algorithm>
#include <set>

#include "include/exception.h"
#include "include/paths.h"
#include "object/ippool_services.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/changes.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "utils/service_sections.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kObjectsFile[] = TUNVEX_ETC "/tunvex_objects.conf";
constexpr char kSaveFailed[] = "Ippool SaveConfig fail";
constexpr char kFlagsKey[] = "used_interface";

constexpr const char* kTextKeys[] = {"interface_id", "name",      "type",    "details", "ip_begin",
                                     "ip_end",       "server_ip", "netmask", "cidr"};
constexpr const char* kFlagKeys[] = {"enable", "enable_ip_assignment"};

std::string TextOf(const Json::Value& pool, const char* key) {
  const Json::Value& value = Member(pool, key);
  return value.isString() ? value.asString() : "";
}

// Every value is a text, and one of another kind would be read as something else than was stored.
// A null one counts as missing.
bool HasStoredTypes(const Json::Value& objects) {
  const auto is_text = [](const Json::Value& value) { return value.isNull() || value.isString(); };
  const auto pool_fits = [&](const Json::Value& pool) {
    return pool.isObject() && std::all_of(pool.begin(), pool.end(), is_text);
  };
  return objects.isObject() && std::all_of(objects.begin(), objects.end(), pool_fits);
}

const char* SectionOf(TUNVEX_VPN_TYPE service) {
  for (const ServiceSection& entry : kServiceSections) {
    if (entry.type == service) return entry.section;
  }
  throw InternalErrorException("Not supported type");
}

// The id in a bridge's name.
std::optional<int> PoolOfBridge(std::string_view interface) {
  if (!interface.starts_with("vbr")) return std::nullopt;
  return vosk::ParseNumber<int>(interface.substr(3));
}

// Only this key, and from the read to the write under the lock: the daemon comes here at any time,
// and must not undo what an administrator has just saved.
void PointAt(const char* section, const char* interface) {
  VPNConf::HoldingLock([&] {
    vosk::LineFile settings = FileUtils::Load(kSettingsFile);
    settings.SetInSection(section, "ippool", interface, {.indent = "", .quoted = true});
    FileUtils::Save(settings, kSettingsFile);
  });
}

}  // namespace

void Ippool::LoadConfig() {
  const std::string flags = VPNConf("ippool").GetText(kFlagsKey);
  for (size_t id = 0; id < used_flags.size(); ++id) {
    used_flags[id] = id < flags.size() && flags[id] == '1';
  }
  Json::Value loaded;
  const bool sound = FileUtils::JsonFileLoad(loaded, kObjectsFile) && HasStoredTypes(loaded);
  damaged = !sound && VKLIBCFileExist(kObjectsFile) != 0;
  if (damaged && loaded.isObject()) {
    TUNVEX_ERROR("A pool in %s has a member of the wrong type", kObjectsFile);
  }
  objects = sound ? loaded : Json::Value();
  sections = ConfigSection();
  JsonToConfig();
  saved_ = StoredTable();
}

void Ippool::SaveConfig() {
  HoldExclusive(kObjectsLock, lock_depth_, [&] {
    RequireLoaded();
    Ippool stored;
    stored.RequireLoaded();
    Table table = stored.StoredTable();
    if (const auto clash = ApplyChanges(saved_, StoredTable(), table, std::equal_to<>())) {
      TUNVEX_THROW(InternalErrorException(kSaveFailed),
                   "Failed to save %s: pool [%d] has been added or removed meanwhile", kObjectsFile,
                   *clash);
    }
    WriteTable(table);
    Adopt(table);
  });
}

void Ippool::Adopt(const Table& table) {
  used_flags = FlagsOf(table);
  objects = DocumentOf(table);
  sections = ConfigSection();
  JsonToConfig();
  saved_ = StoredTable();
}

// From the outermost change of this object on, no other writer comes between the table that it
// reads and the one that it stores.
void Ippool::Update(const std::function<void()>& change) {
  HoldExclusive(kObjectsLock, lock_depth_, [&] {
    if (lock_depth_.count == 1) LoadConfig();
    change();
  });
}

Json::Value Ippool::DocumentOf(const Table& table) {
  Json::Value document = Json::objectValue;
  for (const auto& [id, pool] : table) document[std::to_string(id)] = pool;
  return document;
}

std::array<bool, Ippool::kMaxPools> Ippool::FlagsOf(const Table& table) {
  std::array<bool, kMaxPools> flags{};
  for (const auto& [id, pool] : table) flags.at(id) = true;
  return flags;
}

void Ippool::WriteTable(const Table& table) {
  const std::array<bool, kMaxPools> flags = FlagsOf(table);
  const Json::Value document = DocumentOf(table);
  VPNConf settings("ippool");
  settings.SetText(kFlagsKey, Utils::BlToStr(flags.data(), flags.size()));
  // The taken ids must stay those of the pools that the objects file holds.
  settings.SaveAlongWith([&] {
    if (FileUtils::JsonFileDump(document, kObjectsFile)) return;
    TUNVEX_THROW(InternalErrorException(kSaveFailed), "Failed to save %s", kObjectsFile);
  });
}

// A damaged file loads as no pools at all. Saving that would lose what can still be repaired.
void Ippool::RequireLoaded() const {
  if (!damaged) return;
  TUNVEX_THROW(InternalErrorException(kSaveFailed), "Failed to save %s: it is damaged",
               kObjectsFile);
}

void Ippool::ConfigToJson() { objects = DocumentOf(StoredTable()); }

Json::Value Ippool::StoredForm(int id) {
  Json::Value pool;
  for (const char* key : kTextKeys) pool[key] = Get(id, key);
  for (const char* key : kFlagKeys) pool[key] = Get(id, key);
  return pool;
}

Ippool::Table Ippool::StoredTable() {
  Table table;
  for (const int id : TakenIds()) table.emplace(id, StoredForm(id));
  return table;
}

void Ippool::JsonToConfig() {
  for (const std::string& id : objects.getMemberNames()) {
    const Json::Value& pool = objects[id];
    for (const char* key : kTextKeys) sections.AddKeyValue(id, key, TextOf(pool, key));
    for (const char* key : kFlagKeys) sections.AddKeyValue(id, key, TextOf(pool, key) == "yes");
  }
}

std::vector<int> Ippool::TakenIds() const {
  std::vector<int> ids;
  for (int id = 0; id < kMaxPools; ++id) {
    if (used_flags[id]) ids.push_back(id);
  }
  return ids;
}

std::optional<int> Ippool::LowestFreeId() const {
  for (int id = kDefaultPool; id < kMaxPools; ++id) {
    if (!used_flags[id]) return id;
  }
  return std::nullopt;
}

int Ippool::FindUnusedInterfaceId() {
  const std::optional<int> id = LowestFreeId();
  if (id) used_flags[*id] = true;
  return id.value_or(-1);
}

int Ippool::GetIdByInterface(std::string interface) {
  // The reserved ids are taken, but on no interface.
  if (interface.empty()) return -1;
  for (const int id : TakenIds()) {
    if (Get(id, "interface_id") == interface) return id;
  }
  return -1;
}

bool Ippool::IsVpnObject(const std::string& interface) const {
  return interface.starts_with("vbr") || interface.starts_with("tun");
}

bool Ippool::CheckCIDRInPool(std::string cidr) {
  const std::vector<int> ids = TakenIds();
  return std::any_of(ids.begin(), ids.end(), [&](int id) { return Get(id, "cidr") == cidr; });
}

void Ippool::GenerateRangeMask(const std::string& id, TUNVEX_OBJECT_TYPE type,
                               const std::string& details) {
  Store(id, DerivePoolAddresses(type, details, id == std::to_string(kOpenVPNPool)));
}

void Ippool::Store(const std::string& id, const PoolAddresses& addresses) {
  sections.AddKeyValue(id, "ip_begin", addresses.ip_begin);
  sections.AddKeyValue(id, "ip_end", addresses.ip_end);
  sections.AddKeyValue(id, "server_ip", addresses.server_ip);
  sections.AddKeyValue(id, "netmask", addresses.netmask);
  sections.AddKeyValue(id, "cidr", addresses.cidr);
}

void Ippool::Store(int id, const Definition& pool, const PoolAddresses& addresses) {
  used_flags.at(id) = true;
  Store(std::to_string(id), addresses);
  Set(id, "interface_id", pool.interface);
  Set(id, "name", pool.name);
  Set(id, "enable", false);
  Set(id, "type", pool.type);
  Set(id, "details", pool.details);
  Set(id, "enable_ip_assignment", pool.assigns);
}

void Ippool::Forget(int id) {
  used_flags.at(id) = false;
  sections.DeleteSection(std::to_string(id));
}

void Ippool::GetAppliedService(Json::Value& out) {
  for (const TUNVEX_VPN_TYPE service :
       {TUNVEX_VPN_PPTP, TUNVEX_VPN_L2TP, TUNVEX_VPN_OPENVPN, TUNVEX_VPN_SSL, TUNVEX_VPN_SSTP}) {
    out[PoolInterfaceOf(service)].append(EnumMap<TUNVEX_VPN_TYPE>::ToName(service));
  }
}

void Ippool::SetToDefault(TUNVEX_VPN_TYPE type) {
  if (type != TUNVEX_VPN_OPENVPN) PointAt(SectionOf(type), kDefaultInterface);
  UpdateEnable();
}

void Ippool::SetNoIPAbilityToDefault(std::string id) {
  for (const TUNVEX_VPN_TYPE service : kPooledServices) {
    const std::string interface = PoolInterfaceOf(service);
    // A LAN's name does not tell its pool.
    const int pool = PoolOfBridge(interface).value_or(GetIdByInterface(interface));
    if (pool >= 0 && std::to_string(pool) == id) SetToDefault(service);
  }
}

void Ippool::UpdateEnable() {
  std::set<int> in_use;
  for (const TUNVEX_VPN_TYPE service : kPooledServices) {
    if (!VPNConf(SectionOf(service)).GetFlag("enable")) continue;
    if (const std::optional<int> id = PoolOfBridge(PoolInterfaceOf(service))) in_use.insert(*id);
  }
  Update([&] {
    for (const int id : TakenIds()) Set(id, "enable", in_use.contains(id));
    SaveConfig();
  });
}

}  // namespace VOSK::Tunvex
