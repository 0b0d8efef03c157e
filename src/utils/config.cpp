#include "utils/config.h"

#include <libgen.h>
#include <sys/stat.h>

#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/line_file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/file_utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr unsigned int kDirectoryMode = 0755;

}  // namespace

std::string Config::GetDirName() const {
  std::string path = _strName;
  return dirname(path.data());
}

int Config::CheckAndMakeDir(const std::string& directory, unsigned int mode) const {
  if (VKLIBCFileCheckDir(directory.c_str()) != 0 || mkdir(directory.c_str(), mode) == 0) return 0;
  TUNVEX_ERROR("Failed to mkdir [%s][%d]", directory.c_str(), static_cast<int>(mode));
  return -1;
}

std::string Config::ToText(double value) { return vosk::Format("%g", value); }

bool Config::CheckExists() const {
  if (VKLIBCFileExist(GetNameCString()) != 0) return true;
  TUNVEX_ERROR("[%s] does not exist", GetNameCString());
  return false;
}

bool Config::MakeOwnDirectory() const {
  if (CheckAndMakeDir(GetDirName(), kDirectoryMode) == 0) return true;
  TUNVEX_ERROR("Failed to check and make [%s]", GetDirName().c_str());
  return false;
}

int ConfigNoSection::Read() {
  if (!CheckExists()) return -1;
  const std::optional<vosk::LineFile> file = vosk::LineFile::Load(_strName);
  if (!file) {
    TUNVEX_ERROR("Failed to get keys");
    return -1;
  }
  const vosk::KeyValues pairs = file->Pairs();
  values_ = {pairs.begin(), pairs.end()};
  return 0;
}

int ConfigNoSection::Write() {
  if (!MakeOwnDirectory()) return -1;
  vosk::LineFile file;
  for (const auto& [key, value] : values_) file.Set(key, value, {.indent = "", .quoted = true});
  if (file.Save(_strName)) return 0;
  TUNVEX_ERROR("Failed to set keys");
  return -1;
}

int ConfigSection::Read() {
  if (!CheckExists()) return -1;
  const std::optional<vosk::LineFile> file = vosk::LineFile::Load(_strName);
  if (!file) {
    TUNVEX_ERROR("Failed to enum sections in [%s]", GetNameCString());
    return -1;
  }
  for (const std::string& section : file->Sections()) {
    const vosk::KeyValues pairs = file->Pairs(section);
    if (pairs.empty()) {
      TUNVEX_ERROR("Failed to get section [%s] in [%s]", section.c_str(), GetNameCString());
      return -1;
    }
    sections_[section] = {pairs.begin(), pairs.end()};
  }
  return 0;
}

bool ConfigSection::Stage(vosk::StagedFile& file) const {
  vosk::LineFile lines;
  for (const auto& [section, values] : sections_) {
    lines.SetSection(section, {values.begin(), values.end()}, {.indent = "\t"});
    if (!lines.Text()) {
      TUNVEX_ERROR("Failed to add section [%s] in [%s]", section.c_str(), GetNameCString());
      return false;
    }
  }
  if (file.Write(*lines.Text())) return true;
  TUNVEX_ERROR("Failed to create a temporary file [%s]", file.Temporary().c_str());
  return false;
}

int ConfigSection::WriteTemp(std::string& temporary) {
  vosk::StagedFile file(_strName);
  if (!Stage(file)) {
    FileUtils::Discard(file);
    return -1;
  }
  temporary = file.Release();
  return 0;
}

int ConfigSection::Write() {
  if (!MakeOwnDirectory()) return -1;
  vosk::StagedFile file(_strName);
  if (!Stage(file)) {
    TUNVEX_ERROR("Failed to create a temoprary file for [%s]", GetNameCString());
  } else if (file.Commit()) {
    return 0;
  } else {
    TUNVEX_ERROR("Failed to rename file from [%s] to [%s]", file.Temporary().c_str(),
                 GetNameCString());
  }
  FileUtils::Discard(file);
  return -1;
}

}  // namespace VOSK::Tunvex
