#include "platform/core/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/core/error.h"

namespace {

using vosk::LineFile;

template <class... Pointers>
bool Given(const Pointers*... pointers) {
  return ((pointers != nullptr) && ...);
}

vosk::Match ToMatch(int match) {
  if (match == VKLIB_LINE_ANYWHERE) return vosk::Match::kAnywhere;
  return match == VKLIB_LINE_WORD ? vosk::Match::kWord : vosk::Match::kPrefix;
}

// A line format: an indentation, "%s", the separator, "%s" (the second perhaps in double quotes),
// and perhaps a line feed. Nothing for a text of another form.
struct LineFormat {
  std::string_view indent;
  std::string_view separator;
  bool quoted = false;
};

std::optional<LineFormat> ParseFormat(std::string_view format) {
  constexpr std::string_view kField = "%s";
  LineFormat parsed;
  parsed.indent = format.substr(0, format.find_first_not_of(" \t"));
  format.remove_prefix(parsed.indent.size());
  if (format.ends_with('\n')) format.remove_suffix(1);
  parsed.quoted = format.ends_with("\"%s\"");
  if (parsed.quoted) format.remove_suffix(1);
  if (!format.starts_with(kField) || !format.ends_with(kField)) return std::nullopt;
  parsed.separator = format.substr(kField.size(), format.size() - 2 * kField.size());
  if (parsed.quoted) parsed.separator.remove_suffix(1);
  if (parsed.separator.empty() || parsed.separator.find_first_of("%\"\n") != std::string::npos) {
    return std::nullopt;
  }
  return parsed;
}

// The style of a pair format, "%s=%s\n" or one like it. Nothing for any other format, whose
// lines the pair readers would not find.
std::optional<vosk::PairStyle> PairStyleOf(std::string_view format) {
  const std::optional<LineFormat> parsed = ParseFormat(format);
  if (!parsed || vosk::Trim(parsed->separator) != "=") return std::nullopt;
  return vosk::PairStyle{.indent = parsed->indent, .quoted = parsed->quoted};
}

int Deliver(const std::optional<std::string>& text, char* buffer, int size) {
  if (!text) return VKLIB_FAILURE(VKLIB_ERR_NOT_FOUND);
  if (size < 1 || !vosk::CopyToBuffer(*text, buffer, size)) {
    return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  }
  return 1;
}

template <class Query>
int Read(const char* path, Query query) {
  const std::optional<LineFile> file = LineFile::Load(path);
  return file ? query(*file) : VKLIB_FAILURE(VKLIB_ERR_READ);
}

// 1 when the edit changed the file, 0 when there was nothing to change.
template <class Change>
int Edit(const char* path, Change change, decltype(LineFile::Load) load = LineFile::Load) {
  std::optional<LineFile> file = load(path);
  if (!file) return VKLIB_FAILURE(VKLIB_ERR_READ);
  const std::optional<std::string> before = file->Text();
  change(*file);
  if (file->Text() == before) return 0;
  return file->Save(path) ? 1 : VKLIB_FAILURE(VKLIB_ERR_WRITE);
}

// Edits the file with the pairs of `format`, which must be a pair format.
template <class Change>
int EditPairs(const char* path, const char* format, Change change,
              decltype(LineFile::Load) load = LineFile::Load) {
  const std::optional<vosk::PairStyle> style = PairStyleOf(format);
  if (!style) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Edit(
      path, [&](LineFile& file) { change(file, *style); }, load);
}

// The line whose first word, up to a character of `separator`, is the key becomes the key,
// `written` and the value. Both must read back as given: the key whole, and the value with nothing
// of the separator before it.
int SetWordLine(const char* path, std::string_view key, std::string_view value,
                std::string_view separator, std::string_view written) {
  const bool sound = !separator.empty() && !key.empty() &&
                     key.find_first_of(separator) == std::string_view::npos &&
                     written.find_first_not_of(separator) == std::string_view::npos &&
                     (value.empty() || !vosk::Contains(separator, value.substr(0, 1)));
  if (!sound) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  const std::string line = value.empty()
                               ? std::string(key)
                               : std::string(key) + std::string(written) + std::string(value);
  const char mark = separator.front();
  const bool blank = mark == ' ' || mark == '\t';
  return Edit(path, [&](LineFile& file) {
    if (blank) {
      file.SetLine(key, vosk::Match::kWord, line);
    } else {
      file.SetLine(std::string(key) + mark, vosk::Match::kPrefix, line);
    }
  });
}

}  // namespace

int VKLIBCFileExist(const char* path) { return Given(path) && access(path, F_OK) == 0; }

int VKLIBCFileCheckDir(const char* path) {
  struct stat status {};
  return Given(path) && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

int VKLIBCFileTouch(const char* path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (!Given(path)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  const vosk::UniqueFd fd(open(path, kFlags, vosk::kPublicFileMode));
  return fd && futimens(fd.Get(), nullptr) == 0 ? 0 : VKLIB_FAILURE(VKLIB_ERR_WRITE);
}

int VKLIBCFileGetLine(const char* path, const char* key, char* buffer, int size, int match) {
  if (!Given(path, key)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Read(path, [&](const LineFile& file) {
    const std::optional<std::string> line = file.FindLine(key, ToMatch(match));
    return line ? Deliver(line, buffer, size) : 0;
  });
}

int VKLIBCFileRemoveLine(const char* path, const char* line) {
  if (!Given(path, line)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Edit(path, [&](LineFile& file) { file.RemoveLine(vosk::Trim(line), vosk::Match::kWord); });
}

int VKLIBCFileSetLine(const char* path, const char* key, const char* line, int match) {
  if (!Given(path, key)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Edit(path, [&](LineFile& file) {
    if (line != nullptr) {
      file.SetLine(key, ToMatch(match), line);
    } else {
      file.RemoveLine(key, ToMatch(match));
    }
  });
}

int VKLIBCFileAddLine(const char* path, const char* line) {
  if (!Given(path, line)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  const auto add = [&](LineFile& file) { file.AddLine(line); };
  return Edit(path, add, LineFile::LoadOrEmpty);
}

int VKLIBCFileGetKeyValue(const char* path, const char* key, char* buffer, int size) {
  if (!Given(path, key)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Read(path, [&](const LineFile& file) { return Deliver(file.Get(key), buffer, size); });
}

int VKLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                          const char* format) {
  if (!Given(path, key, value, format)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  const std::string_view text(format);
  if (!vosk::Contains(text, "%")) {
    if (!text.starts_with('=')) return SetWordLine(path, key, value, text, text.substr(0, 1));
    return Edit(path, [&](LineFile& file) { file.Set(key, value); });
  }
  const std::optional<LineFormat> parsed = ParseFormat(text);
  if (!parsed) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  if (!PairStyleOf(text)) {
    // The getter finds the key at the head of a line, and splits at the separator's characters.
    // One that begins with "=" reads pairs, and would take the rest of such a separator as the
    // value's beginning.
    if (!parsed->indent.empty() || parsed->quoted ||
        vosk::Trim(parsed->separator).starts_with('=')) {
      return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
    }
    return SetWordLine(path, key, value, parsed->separator, parsed->separator);
  }
  return EditPairs(path, format,
                   [&](LineFile& file, vosk::PairStyle style) { file.Set(key, value, style); });
}

int VKLIBCFileGetSectionValue(const char* path, const char* section, const char* key, char* buffer,
                              int size) {
  if (!Given(path, section, key)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Read(path,
              [&](const LineFile& file) { return Deliver(file.Get(section, key), buffer, size); });
}

int VKLIBCFileSetSectionValue(const char* path, const char* section, const char* key,
                              const char* value, const char* format) {
  if (!Given(path, section, key, value, format)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return EditPairs(path, format, [&](LineFile& file, vosk::PairStyle style) {
    file.SetInSection(section, key, value, style);
  });
}

int VKLIBCFileGetSection(const char* path, const char* section, VKLIBSZHASH** hash) {
  if (!Given(path, section, hash)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return Read(path, [&](const LineFile& file) {
    const vosk::KeyValues pairs = file.Pairs(section);
    for (const auto& [key, value] : pairs) VKLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
    return static_cast<int>(pairs.size());
  });
}

int VKLIBCFileSetSection(const char* path, const char* section, const VKLIBSZHASH* hash,
                         const char* format) {
  if (!Given(path, section, hash, format)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  return EditPairs(path, format, [&](LineFile& file, vosk::PairStyle style) {
    file.SetSection(section, hash->pairs, style);
  });
}

int VKLIBCFileAddSection(const char* path, const char* section, const VKLIBSZHASH* hash,
                         const char* format) {
  if (!Given(path, section, hash, format)) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  const auto add = [&](LineFile& file, vosk::PairStyle style) {
    if (!file.HasSection(section)) file.SetSection(section, hash->pairs, style);
  };
  return EditPairs(path, format, add, LineFile::LoadOrEmpty);
}
