#include "platform/webapi/api_runner.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace VOSK {
namespace {

std::mutex handlers_mutex;
std::map<std::string, APIRunner::Handler> handlers;

APIRunner::Handler HandlerOf(const std::string& api) {
  const std::lock_guard lock(handlers_mutex);
  const auto found = handlers.find(api);
  if (found == handlers.end()) throw std::runtime_error("No such API: " + api);
  return found->second;
}

}  // namespace

void APIRunner::Register(const std::string& api, Handler handler) {
  const std::lock_guard lock(handlers_mutex);
  handlers[api] = std::move(handler);
}

void APIRunner::Exec(Json::Value& response, const std::string& api, int version,
                     const std::string& method, const Json::Value& params,
                     const std::string& user) {
  response = Json::objectValue;
  try {
    response["data"] = HandlerOf(api)({version, method, params, user});
    response["success"] = true;
  } catch (const std::exception& error) {
    response["error"] = error.what();
    response["success"] = false;
  }
}

}  // namespace VOSK
