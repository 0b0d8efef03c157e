#include "platform/base/line_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/base/file.h"
#include "platform/base/text.h"

namespace vosk {
namespace {

struct Pair {
  std::string_view key;
  std::string_view value;
};

std::string_view IndentOf(std::string_view line) {
  return line.substr(0, line.find_first_not_of(" \t"));
}

std::optional<std::string_view> Enclosed(std::string_view text, char open, char close) {
  if (text.size() < 2 || text.front() != open || text.back() != close) return std::nullopt;
  return text.substr(1, text.size() - 2);
}

std::optional<std::string_view> ParseHeader(std::string_view line) {
  return Enclosed(Trim(line), '[', ']');
}

std::optional<Pair> ParsePair(std::string_view line) {
  line = Trim(line);
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  if (line.front() == '#' || line.front() == ';' || line.front() == '[') return std::nullopt;
  const std::string_view value = Trim(line.substr(equals + 1));
  return Pair{Trim(line.substr(0, equals)), Enclosed(value, '"', '"').value_or(value)};
}

std::string FormatPair(std::string_view key, std::string_view value, PairStyle style) {
  const std::string_view quote = style.quoted ? "\"" : "";
  std::string line(style.indent);
  return line.append(key).append("=").append(quote).append(value).append(quote);
}

bool IsOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

// Whether the pair reads back as given, in the style that it is written in.
bool IsPair(std::string_view key, std::string_view value, PairStyle style) {
  const std::string line = FormatPair(key, value, style);
  const std::optional<Pair> pair = ParsePair(line);
  return IsOneLine(line) && pair && pair->key == key && pair->value == value;
}

bool Matches(std::string_view line, std::string_view key, Match match) {
  if (match == Match::kAnywhere) return Contains(line, key);
  line.remove_prefix(IndentOf(line).size());
  if (!line.starts_with(key)) return false;
  return match == Match::kPrefix || Trim(line.substr(key.size(), 1)).empty();
}

}  // namespace

LineFile::LineFile(std::string_view text) {
  for (const std::string_view line : SplitLines(text)) lines_.emplace_back(line);
}

std::optional<LineFile> LineFile::Load(const std::string& path) {
  const std::optional<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  return LineFile(*text);
}

std::optional<LineFile> LineFile::LoadOrEmpty(const std::string& path) {
  std::optional<LineFile> file = Load(path);
  if (!file && errno == ENOENT) file.emplace();
  return file;
}

bool LineFile::Save(const std::string& path) const {
  const std::optional<std::string> text = Text();
  if (!text) errno = EINVAL;
  return text && ReplaceFile(path, *text);
}

std::optional<std::string> LineFile::Text() const {
  if (refused_) return std::nullopt;
  std::string text;
  for (const std::string& line : lines_) text.append(line).append("\n");
  return text;
}

std::optional<std::string> LineFile::FindLine(std::string_view key, Match match) const {
  const std::optional<size_t> index = IndexOfLine(key, match);
  if (!index) return std::nullopt;
  return lines_[*index];
}

void LineFile::SetLine(std::string_view key, Match match, std::string_view line) {
  const std::optional<size_t> index = IndexOfLine(key, match);
  if (!index) return AddLine(line);
  if (Accept(IsOneLine(line))) lines_[*index] = line;
}

void LineFile::AddLine(std::string_view line) {
  if (Accept(IsOneLine(line))) lines_.emplace_back(line);
}

bool LineFile::RemoveLine(std::string_view key, Match match) {
  const std::optional<size_t> index = IndexOfLine(key, match);
  if (index) lines_.erase(lines_.begin() + *index);
  return index.has_value();
}

KeyValues LineFile::Pairs() const { return PairsIn(All()); }

std::optional<std::string> LineFile::Get(std::string_view key) const { return GetIn(All(), key); }

void LineFile::Set(std::string_view key, std::string_view value, PairStyle style) {
  if (Accept(IsPair(key, value, style))) SetIn(All(), key, value, style);
}

std::vector<std::string> LineFile::Sections() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    if (const auto name = ParseHeader(line)) names.emplace_back(*name);
  }
  return names;
}

bool LineFile::HasSection(std::string_view section) const { return Body(section).has_value(); }

KeyValues LineFile::Pairs(std::string_view section) const {
  return PairsIn(Body(section).value_or(Range()));
}

std::optional<std::string> LineFile::Get(std::string_view section, std::string_view key) const {
  return GetIn(Body(section).value_or(Range()), key);
}

void LineFile::SetInSection(std::string_view section, std::string_view key, std::string_view value,
                            PairStyle style) {
  if (!Accept(IsOneLine(section) && IsPair(key, value, style))) return;
  SetIn(BodyOrAdd(section), key, value, style);
}

void LineFile::SetSection(std::string_view section, const KeyValues& pairs, PairStyle style) {
  const auto is_pair = [&](const auto& pair) { return IsPair(pair.first, pair.second, style); };
  if (!Accept(IsOneLine(section) && std::all_of(pairs.begin(), pairs.end(), is_pair))) return;

  const Range body = BodyOrAdd(section);
  auto next = lines_.erase(lines_.begin() + body.begin, lines_.begin() + body.end);
  for (const auto& [key, value] : pairs)
    next = lines_.insert(next, FormatPair(key, value, style)) + 1;
}

void LineFile::RemoveSection(std::string_view section) {
  if (const auto body = Body(section)) {
    lines_.erase(lines_.begin() + body->begin - 1, lines_.begin() + body->end);
  }
}

// The lines under a header, less the blank ones that set the next section apart.
std::optional<LineFile::Range> LineFile::Body(std::string_view section) const {
  size_t header = 0;
  while (header < lines_.size() && ParseHeader(lines_[header]) != section) ++header;
  if (header == lines_.size()) return std::nullopt;

  Range body{header + 1, header + 1};
  for (size_t i = body.begin; i < lines_.size() && !ParseHeader(lines_[i]); ++i) {
    if (!Trim(lines_[i]).empty()) body.end = i + 1;
  }
  return body;
}

LineFile::Range LineFile::BodyOrAdd(std::string_view section) {
  if (const auto body = Body(section)) return *body;
  lines_.push_back("[" + std::string(section) + "]");
  return {lines_.size(), lines_.size()};
}

std::optional<size_t> LineFile::IndexOfLine(std::string_view key, Match match) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (Matches(lines_[i], key, match)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> LineFile::IndexOfKey(Range range, std::string_view key) const {
  for (size_t i = range.begin; i < range.end; ++i) {
    const std::optional<Pair> pair = ParsePair(lines_[i]);
    if (pair && pair->key == key) return i;
  }
  return std::nullopt;
}

KeyValues LineFile::PairsIn(Range range) const {
  KeyValues pairs;
  for (size_t i = range.begin; i < range.end; ++i) {
    const std::optional<Pair> pair = ParsePair(lines_[i]);
    if (pair && IndexOfKey(range, pair->key) == i) pairs.emplace_back(pair->key, pair->value);
  }
  return pairs;
}

std::optional<std::string> LineFile::GetIn(Range range, std::string_view key) const {
  const std::optional<size_t> index = IndexOfKey(range, key);
  if (!index) return std::nullopt;
  return std::string(ParsePair(lines_[*index])->value);
}

void LineFile::SetIn(Range range, std::string_view key, std::string_view value, PairStyle style) {
  if (const auto index = IndexOfKey(range, key)) {
    style.indent = IndentOf(lines_[*index]);
    lines_[*index] = FormatPair(key, value, style);
  } else {
    lines_.insert(lines_.begin() + range.end, FormatPair(key, value, style));
  }
}

bool LineFile::Accept(bool sound) {
  refused_ |= !sound;
  return sound;
}

}  // namespace vosk
