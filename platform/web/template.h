#pragma once

#include <istream>
#include <optional>
#include <string>

#include <json/value.h>

namespace WebUtils {

// A text with {{NAME}} placeholders, in Mustache's syntax. Values go in as they are, without any
// escaping: the caller knows the grammar of the result, and checks them against it.
class Template {
 public:
  [[nodiscard]] bool ReadFromStream(std::istream& stream);
  // `values` is an object of texts and numbers. Nothing when the template is malformed.
  [[nodiscard]] std::optional<std::string> ApplyValues(const Json::Value& values) const;

 private:
  std::string text_;
};

}  // namespace WebUtils
