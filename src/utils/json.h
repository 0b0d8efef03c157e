#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace VOSK::Tunvex {

// Nothing for a text that is not JSON. Never throws, however deep the nesting.
[[nodiscard]] std::optional<Json::Value> ParseJson(std::string_view text,
                                                   std::string* reason = nullptr);

// With an empty indentation, all on one line.
[[nodiscard]] std::string WriteJson(const Json::Value& value, const char* indentation = "");

// Null when `object` lacks the member or is no object at all.
[[nodiscard]] const Json::Value& Member(const Json::Value& object, const char* key);

// Sets `field` when the member is there and has the field's type, and tells whether it did.
bool TakeMember(const Json::Value& object, const char* key, bool& field);
bool TakeMember(const Json::Value& object, const char* key, int& field);
bool TakeMember(const Json::Value& object, const char* key, std::string& field);

}  // namespace VOSK::Tunvex
