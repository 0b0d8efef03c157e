#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/db_base.h"

namespace VOSK::Tunvex {

// Text that is SQL already, and goes into a statement as it stands. Never wrap outside input in it.
struct Sql {
  std::string text;
};

// A statement with a "?" for each value. Only a literal converts to it, so that outside input can
// enter a statement in no other way than as a value.
struct SqlPattern {
  consteval SqlPattern(const char* literal) : text(literal) {}

  const char* text;
};

namespace detail {

// A text, escaped and quoted.
std::string ToSql(const DbBase& db, const std::string& text);

inline std::string ToSql(const DbBase&, const Sql& sql) { return sql.text; }

template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T> std::string ToSql(const DbBase&, T number) {
  return std::to_string(+number);
}

// The items with commas between them, for "IN (?)".
template <class T>
std::string ToSql(const DbBase& db, const std::vector<T>& items) {
  std::string text;
  for (const T& item : items) text += (text.empty() ? "" : ",") + ToSql(db, item);
  return text;
}

Sql Substitute(std::string_view pattern, std::initializer_list<std::string> values);

}  // namespace detail

// Fills each "?" with its value: a text, a number, a vector of either, or more Sql.
template <class... Values>
Sql ComposeSql(const DbBase& db, SqlPattern pattern, const Values&... values) {
  return detail::Substitute(pattern.text, {detail::ToSql(db, values)...});
}

}  // namespace VOSK::Tunvex
