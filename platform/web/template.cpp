#include "platform/web/template.h"

#include <kainjow/mustache.hpp>

namespace WebUtils {

bool Template::ReadFromStream(std::istream& stream) {
  text_.clear();
  for (std::string line; std::getline(stream, line);) text_ += line + "\n";
  return stream.eof() && !stream.bad();
}

std::optional<std::string> Template::ApplyValues(const Json::Value& values) const {
  kainjow::mustache::data data;
  for (const std::string& name : values.getMemberNames()) data.set(name, values[name].asString());

  kainjow::mustache::mustache parsed(text_);
  parsed.set_custom_escape([](const std::string& value) { return value; });
  std::string text = parsed.render(data);
  if (!parsed.is_valid()) return std::nullopt;
  return text;
}

}  // namespace WebUtils
