#pragma once

#include <charconv>
#include <concepts>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vosk {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string FormatV(const char* format, va_list arguments);

// The views that these return point into `text`.
std::string_view Trim(std::string_view text);
// Keeps empty fields; an empty text has no fields.
std::vector<std::string_view> Split(std::string_view text, char separator);
std::vector<std::string_view> SplitLines(std::string_view text);
std::vector<std::string_view> SplitWords(std::string_view text);
// Views into a temporary would outlive it, as in a loop over the lines of a file just read.
template <class Text>
requires std::same_as<Text, std::string> std::vector<std::string_view> Split(Text&& text,
                                                                             char separator)
= delete;
template <class Text>
requires std::same_as<Text, std::string> std::vector<std::string_view> SplitLines(Text&& text)
= delete;
template <class Text>
requires std::same_as<Text, std::string> std::vector<std::string_view> SplitWords(Text&& text)
= delete;

std::string Join(const std::vector<std::string>& items, std::string_view separator);
// ASCII letters only, whatever the locale.
std::string ToLower(std::string_view text);

inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Copies `text` with its terminator. False, and nothing copied, when it does not fit.
[[nodiscard]] bool CopyToBuffer(std::string_view text, char* buffer, size_t size);

// The number that all of `text` spells, if T can hold it.
template <class T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace vosk
