#include "utils/json.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace VOSK::Tunvex {
namespace {

template <class T>
bool Take(const Json::Value& member, T& field) {
  if (!member.is<T>()) return false;
  field = member.as<T>();
  return true;
}

}  // namespace

std::optional<Json::Value> ParseJson(std::string_view text, std::string* reason) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value value;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &value, reason)) return value;
  } catch (const Json::Exception&) {
    // The reader's way of refusing a document that is nested too deeply.
  }
  return std::nullopt;
}

std::string WriteJson(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = indentation;
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  return object.isObject() ? object[key] : Json::Value::nullSingleton();
}

bool TakeMember(const Json::Value& object, const char* key, bool& field) {
  return Take(Member(object, key), field);
}

bool TakeMember(const Json::Value& object, const char* key, int& field) {
  return Take(Member(object, key), field);
}

bool TakeMember(const Json::Value& object, const char* key, std::string& field) {
  return Take(Member(object, key), field);
}

}  // namespace VOSK::Tunvex
