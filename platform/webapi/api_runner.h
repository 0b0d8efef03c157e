#pragma once

#include <functional>
#include <string>

#include <json/value.h>

namespace VOSK {

// Runs web APIs inside the calling process. The program that hosts the handlers registers them.
class APIRunner {
 public:
  struct Request {
    int version = 0;
    std::string method;
    Json::Value params;
    std::string user;
  };
  // Answers the "data" of a successful response, or throws.
  using Handler = std::function<Json::Value(const Request&)>;

  static void Register(const std::string& api, Handler handler);

  // Sets `response` to {"success": true, "data": ...} or {"success": false, "error": ...}. An API
  // without a handler is a failure.
  static void Exec(Json::Value& response, const std::string& api, int version,
                   const std::string& method, const Json::Value& params, const std::string& user);
};

}  // namespace VOSK
