#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vosk {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// How a line is recognised. Indentation never counts.
enum class Match {
  kPrefix,    // it begins with the text
  kWord,      // it begins with the text, and a blank or the end follows
  kAnywhere,  // it contains the text
};

// How a pair is written. Reading takes every style, and blanks around the "=".
struct PairStyle {
  std::string_view indent;
  bool quoted = false;
};

// The lines of a configuration file, edited in memory so that any number of changes reach the disk
// in one atomic step. What an edit does not name, comments included, stays as it is.
//
// An operation touches the first match only, and a key matches whole. An edit that would add a
// line, or whose key or value would not read back as given, is refused: it changes nothing, and
// from then on Save fails, so that one check covers a whole series of edits. Reading trims a value
// and takes off its quotes, so a value with blanks around it, or in quotes, is written only in a
// quoted style; the rest of each file's grammar is its writer's to check.
class LineFile {
 public:
  LineFile() = default;
  explicit LineFile(std::string_view text);

  [[nodiscard]] static std::optional<LineFile> Load(const std::string& path);
  // Takes a missing file for an empty one. A file that cannot be read is still a failure.
  [[nodiscard]] static std::optional<LineFile> LoadOrEmpty(const std::string& path);

  // Replaces the file durably. A new file is readable by its owner only.
  [[nodiscard]] bool Save(const std::string& path) const;
  // Nothing once an edit was refused.
  [[nodiscard]] std::optional<std::string> Text() const;

  [[nodiscard]] std::optional<std::string> FindLine(std::string_view key, Match match) const;
  // Appends the line when none matches.
  void SetLine(std::string_view key, Match match, std::string_view line);
  void AddLine(std::string_view line);
  // False when no line matches.
  bool RemoveLine(std::string_view key, Match match);

  // Pairs anywhere in the file, whatever their section.
  [[nodiscard]] KeyValues Pairs() const;
  [[nodiscard]] std::optional<std::string> Get(std::string_view key) const;
  void Set(std::string_view key, std::string_view value, PairStyle style = {});

  [[nodiscard]] std::vector<std::string> Sections() const;
  [[nodiscard]] bool HasSection(std::string_view section) const;
  [[nodiscard]] KeyValues Pairs(std::string_view section) const;
  [[nodiscard]] std::optional<std::string> Get(std::string_view section,
                                               std::string_view key) const;
  // The two setters add the section when it is missing.
  void SetInSection(std::string_view section, std::string_view key, std::string_view value,
                    PairStyle style = {});
  void SetSection(std::string_view section, const KeyValues& pairs, PairStyle style = {});
  void RemoveSection(std::string_view section);

 private:
  struct Range {
    size_t begin = 0;
    size_t end = 0;
  };

  [[nodiscard]] Range All() const { return {0, lines_.size()}; }
  [[nodiscard]] std::optional<Range> Body(std::string_view section) const;
  Range BodyOrAdd(std::string_view section);
  [[nodiscard]] std::optional<size_t> IndexOfLine(std::string_view key, Match match) const;
  [[nodiscard]] std::optional<size_t> IndexOfKey(Range range, std::string_view key) const;
  [[nodiscard]] KeyValues PairsIn(Range range) const;
  [[nodiscard]] std::optional<std::string> GetIn(Range range, std::string_view key) const;
  void SetIn(Range range, std::string_view key, std::string_view value, PairStyle style);
  bool Accept(bool sound);

  std::vector<std::string> lines_;
  bool refused_ = false;
};

}  // namespace vosk
