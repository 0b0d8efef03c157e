#include "vpn/vpnconf.h"

#include <boost/lexical_cast.hpp>

#include "include/log.h"
#include "include/paths.h"
#include "platform/core/file.h"
#include "utils/grammar.h"
#include "utils/locker.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kLineFormat[] = "%s=\"%s\"\n";

vosk::KeyValues DefaultsOf(const std::string& section) {
  if (section == "ippool") return {{"used_interface", "1111" + std::string(124, '0')}};
  if (section == "ipsec") return {{"enable", "no"}, {"used_id", std::string(25, '0')}};
  if (section == "Migration") {
    return {{"migrated", "no"},
            {"skip_migration", "no"},
            {"config", "0"},
            {"permission", "0"},
            {"db", "0"}};
  }
  return {};
}

}  // namespace

VPNConf::VPNConf(const char* section) : _strSection(section) {
  AsBaseException([this] { Load(); });
}

void VPNConf::Load() {
  VKLIBCHashRemoveAll(_pHash.Get());
  const int count = VKLIBCFileGetSection(kSettingsFile, _strSection.c_str(), _pHash.Address());
  if (count < 0) {
    TUNVEX_THROW(FileOperationException(), "Load section [%s] from [%s] failed",
                 _strSection.c_str(), kSettingsFile);
  }
  if (count == 0) SetDefConf();
}

void VPNConf::HoldingLock(const std::function<void()>& work) {
  thread_local HoldDepth depth;
  HoldExclusive(kSettingsLock, depth, work);
}

void VPNConf::SetDefConf() {
  HoldingLock([this] {
    for (const auto& [key, value] : DefaultsOf(_strSection)) SetText(key.c_str(), value);
    if (VKLIBCFileAddSection(kSettingsFile, _strSection.c_str(), _pHash.Get(), kLineFormat) < 0) {
      TUNVEX_THROW(FileOperationException(), "Add section [%s] to [%s] failed", _strSection.c_str(),
                   kSettingsFile);
    }
  });
}

void VPNConf::Save() const {
  HoldingLock([this] {
    if (VKLIBCFileSetSection(kSettingsFile, _strSection.c_str(), _pHash.Get(), kLineFormat) < 0) {
      TUNVEX_THROW(FileOperationException(), "Save section [%s] to [%s] failed",
                   _strSection.c_str(), kSettingsFile);
    }
  });
}

void VPNConf::SaveChangesSince(const Values& read) const {
  HoldingLock([&] {
    VPNConf stored(_strSection.c_str());
    for (const auto& [key, value] : _pHash.Get()->pairs) {
      const auto before = read.find(key);
      if (before == read.end() || before->second != value) stored.SetText(key.c_str(), value);
    }
    stored.Save();
  });
}

VPNConf::Values VPNConf::GetValues() const {
  const vosk::KeyValues& pairs = _pHash.Get()->pairs;
  return {pairs.begin(), pairs.end()};
}

void VPNConf::SaveAlongWith(const std::function<void()>& write) const {
  const VPNConf stored(_strSection.c_str());
  Save();
  try {
    write();
  } catch (...) {
    // The failure of `write` is the one to report.
    try {
      stored.Save();
    } catch (const TunvexException& error) {
      TUNVEX_ERROR("Failed to put back section [%s]: %s", _strSection.c_str(), error.what());
    }
    throw;
  }
}

const char* VPNConf::Get(const char* key) const { return VKLIBCSzHashGetValue(_pHash.Get(), key); }

int VPNConf::Set(const char* key, const char* value) {
  return VKLIBCSzHashSetValue(_pHash.Address(), key, value);
}

std::string VPNConf::GetText(const char* key) const {
  const char* value = Get(key);
  return value != nullptr ? value : "";
}

bool VPNConf::GetFlag(const char* key) const { return GetText(key).starts_with("yes"); }

int VPNConf::GetNumber(const char* key) const { return boost::lexical_cast<int>(GetText(key)); }

void VPNConf::SetText(const char* key, const std::string& value) {
  RequireFits(Grammar::kQuoted, key, value);
  if (Set(key, value.c_str()) < 0) TUNVEX_THROW(OOMException(), "Failed to alloc memory");
}

void VPNConf::SetFlag(const char* key, bool value) { SetText(key, value ? "yes" : "no"); }

void VPNConf::SetNumber(const char* key, int value) { SetText(key, std::to_string(value)); }

}  // namespace VOSK::Tunvex
