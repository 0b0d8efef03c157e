#pragma once

#include <string>

#include <json/value.h>

#include "include/log.h"
#include "platform/base/line_file.h"
#include "platform/core/strings.h"

namespace vosk {
class StagedFile;
}

namespace VOSK::Tunvex {

// Key, line, section and JSON files. A failure is logged and thrown as FileOperationException,
// except by the two JSON functions, which answer false. Nothing here takes a lock.
//
// The setters log the value when they fail, so secrets go through Load and Save instead.
class FileUtils {
 public:
  static int FileGetSection(const char* file, const char* section, const char* key, char* buffer,
                            int size);
  static std::string FileGetSection(const char* file, const char* section, const char* key);
  static int FileSetSection(const char* file, const char* section, const char* key,
                            const char* value);
  static int FileAddSection(const char* file, const char* section, const VKLIBSZHASH* hash);

  // These find the line that begins with `key`. For FileGetLine, that there is none is a failure.
  static int FileGetLine(const char* file, const char* key, char* buffer, int size);
  static std::string FileGetLine(const char* file, const char* key);
  // A null `line` removes it.
  static int FileSetLine(const char* file, const char* key, const char* line);
  // Appends, whatever the key.
  static int FileAddLine(const char* file, const char* key, const char* line);

  // With a separator other than "=", the key is the first word of a line, ended by one of the
  // separator's characters, or by any blank where the separator is one; a CR that ends such a line
  // is not part of the value. A value that does not fit the buffer is a failure.
  static int FileGetKeyValue(const char* file, const char* key, char* buffer, int size,
                             const char* separator);
  static std::string FileGetKeyValue(const char* file, const char* key, const char* separator);
  // `separator` is a line format, such as "%s=%s\n" or "%s %s\n", or the separator alone, such as
  // " ": the line whose first word is the key then has the separator between key and value. A
  // format that the getter could not read back is a failure.
  static int FileSetKeyValue(const char* file, const char* key, const char* value,
                             const char* separator);

  // For a series of edits that must reach the file together or not at all.
  static vosk::LineFile Load(const std::string& file, SourceLine where = SourceLine::Here());
  static void Save(const vosk::LineFile& lines, const std::string& file,
                   SourceLine where = SourceLine::Here());

  static bool JsonFileLoad(Json::Value& value, const std::string& path);
  // Through the fixed name `path` + ".tmp", so writers of one file must hold its lock.
  static bool JsonFileDump(const Json::Value& value, const std::string& path);

  // Removes the temporary file of a write that failed, and logs one that cannot be removed.
  static void Discard(vosk::StagedFile& file);
};

}  // namespace VOSK::Tunvex
