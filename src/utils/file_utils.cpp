#include "utils/file_utils.h"

#include <algorithm>

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/json.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kPairFormat[] = "%s=%s\n";
constexpr int kLineSize = 1024;

const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

constexpr std::string_view kBlanks = " \t";

// The rest of the first line whose first word, up to a character of `separator`, is `key`: the
// same line that the setter of such a key replaces. With a blank separator, as the daemons read
// their files, any blank ends the word, and a line may end in CR LF.
std::optional<std::string_view> ValueAfterWord(std::string_view text, std::string_view key,
                                               std::string_view separator) {
  const bool blank =
      !separator.empty() && kBlanks.find(separator.front()) != std::string_view::npos;
  const std::string stops = std::string(separator) + (blank ? std::string(kBlanks) : "");
  for (std::string_view line : vosk::SplitLines(text)) {
    if (blank && line.ends_with('\r')) line.remove_suffix(1);
    const size_t begin = line.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) continue;
    const size_t end = std::min(line.find_first_of(stops, begin), line.size());
    if (line.substr(begin, end - begin) != key) continue;
    return line.substr(std::min(line.find_first_not_of(stops, end), line.size()));
  }
  return std::nullopt;
}

}  // namespace

int FileUtils::FileGetSection(const char* file, const char* section, const char* key, char* buffer,
                              int size) {
  const int result = VKLIBCFileGetSectionValue(file, section, key, buffer, size);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to get key [%s] in [%s] of [%s]", key, section,
               file);
}

std::string FileUtils::FileGetSection(const char* file, const char* section, const char* key) {
  char value[kLineSize];
  FileGetSection(file, section, key, value, sizeof value);
  return value;
}

int FileUtils::FileSetSection(const char* file, const char* section, const char* key,
                              const char* value) {
  const int result = VKLIBCFileSetSectionValue(file, section, key, value, kPairFormat);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to set key value [%s=%s] in [%s] of [%s]", key,
               Shown(value), section, file);
}

int FileUtils::FileAddSection(const char* file, const char* section, const VKLIBSZHASH* hash) {
  const int result = VKLIBCFileAddSection(file, section, hash, kPairFormat);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to add section [%s] in [%s]", section, file);
}

int FileUtils::FileGetLine(const char* file, const char* key, char* buffer, int size) {
  const int result = VKLIBCFileGetLine(file, key, buffer, size, VKLIB_LINE_PREFIX);
  if (result > 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to get line [%s] in [%s]", key, file);
}

std::string FileUtils::FileGetLine(const char* file, const char* key) {
  char line[kLineSize];
  FileGetLine(file, key, line, sizeof line);
  return line;
}

int FileUtils::FileSetLine(const char* file, const char* key, const char* line) {
  const int result = VKLIBCFileSetLine(file, key, line, VKLIB_LINE_PREFIX);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to set key [%s] line [%s] in [%s]", key,
               Shown(line), file);
}

int FileUtils::FileAddLine(const char* file, const char* /*key*/, const char* line) {
  const int result = VKLIBCFileAddLine(file, line);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to add line [%s] in [%s]", Shown(line), file);
}

int FileUtils::FileGetKeyValue(const char* file, const char* key, char* buffer, int size,
                               const char* separator) {
  if (separator[0] == '=') {
    const int result = VKLIBCFileGetKeyValue(file, key, buffer, size);
    if (result >= 0) return result;
    TUNVEX_THROW(FileOperationException(), "Failed to get key [%s] in [%s]", key, file);
  }

  const std::optional<std::string> text = vosk::ReadFile(file);
  const std::optional<std::string_view> value =
      text ? ValueAfterWord(*text, key, separator) : std::nullopt;
  if (!value) TUNVEX_THROW(FileOperationException(), "Failed to get line [%s] in [%s]", key, file);
  if (size < 1 || !vosk::CopyToBuffer(*value, buffer, size)) {
    TUNVEX_THROW(FileOperationException(), "Failed to get key [%s] in [%s]", key, file);
  }
  return 1;
}

std::string FileUtils::FileGetKeyValue(const char* file, const char* key, const char* separator) {
  char value[kLineSize];
  FileGetKeyValue(file, key, value, sizeof value, separator);
  return value;
}

int FileUtils::FileSetKeyValue(const char* file, const char* key, const char* value,
                               const char* separator) {
  const int result = VKLIBCFileSetKeyValue(file, key, value, separator);
  if (result >= 0) return result;
  TUNVEX_THROW(FileOperationException(), "Failed to set key value [%s=%s] in [%s]", key,
               Shown(value), file);
}

vosk::LineFile FileUtils::Load(const std::string& file, SourceLine where) {
  std::optional<vosk::LineFile> lines = vosk::LineFile::Load(file);
  if (lines) return std::move(*lines);
  WriteLog(where, LOG_ERR, "Failed to read [%s]: %m", file.c_str());
  throw FileOperationException();
}

void FileUtils::Save(const vosk::LineFile& lines, const std::string& file, SourceLine where) {
  if (lines.Save(file)) return;
  WriteLog(where, LOG_ERR, "Failed to write [%s]: %m", file.c_str());
  throw FileOperationException();
}

bool FileUtils::JsonFileLoad(Json::Value& value, const std::string& path) {
  if (VKLIBCFileExist(path.c_str()) == 0) {
    TUNVEX_ERROR("File %s does not exist", path.c_str());
    return false;
  }
  const std::optional<std::string> text = vosk::ReadFile(path);
  if (!text) {
    TUNVEX_ERROR("Failed to open json file %s", path.c_str());
    return false;
  }
  std::optional<Json::Value> parsed = ParseJson(*text);
  if (!parsed) {
    TUNVEX_ERROR("Failed to parse Json value of %s", path.c_str());
    return false;
  }
  value = std::move(*parsed);
  return true;
}

bool FileUtils::JsonFileDump(const Json::Value& value, const std::string& path) {
  vosk::StagedFile file(path);
  if (!file.WriteAs(path + ".tmp", value.toStyledString())) {
    TUNVEX_ERROR("Failed to open json file %s", file.Temporary().c_str());
  } else if (file.Commit()) {
    return true;
  } else {
    TUNVEX_ERROR("Failed to rename to %s", path.c_str());
  }
  Discard(file);
  return false;
}

void FileUtils::Discard(vosk::StagedFile& file) {
  if (!file.Discard()) TUNVEX_ERROR("Failed to remove file [%s]", file.Temporary().c_str());
}

}  // namespace VOSK::Tunvex
