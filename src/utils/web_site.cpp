#include "utils/web_site.h"

#include <fstream>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/sdk/file.h"
#include "platform/web/template.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kPackageSites[] = TUNVEX_ETC "/sites-enabled/";
constexpr char kSystemSites[] = "/etc/httpd/sites-enabled/";

// A web server that is told to listen on a port that it cannot have exits, with all its sites.
void RequireAvailable(int port) {
  const int owner = Utils::CheckPortUsed(port, TUNVEX_PROTOCOL_TCP);
  if (owner == Utils::PORT_FREE || owner == Utils::PORT_WEB_SERVER) return;
  TUNVEX_THROW(PortConflictException(), "Port %d was used by other service", port);
}

}  // namespace

WebSite::WebSite(const char* template_path, const std::string& file_name)
    : template_path_(template_path),
      package_copy_(kPackageSites + file_name),
      system_copy_(kSystemSites + file_name) {}

void WebSite::Enable(int port, const Json::Value& values) const {
  const std::string text = Render(values);
  RequireAvailable(port);
  const std::optional<std::string> previous = vosk::ReadFile(system_copy_);
  Store(text);
  try {
    Utils::ReloadWebService();
  } catch (const TunvexException&) {
    // Left in place, the file would fail every later reload, and the web server's next start.
    previous ? Store(*previous) : Remove();
    throw;
  }
}

void WebSite::Disable() const {
  Remove();
  Utils::ReloadWebService();
}

std::string WebSite::Render(const Json::Value& values) const {
  std::ifstream file(template_path_);
  WebUtils::Template site;
  if (!site.ReadFromStream(file)) {
    TUNVEX_THROW(FileOperationException(), "Failed to open file [%s]", template_path_);
  }
  std::optional<std::string> text = site.ApplyValues(values);
  if (!text) TUNVEX_THROW(FileOperationException(), "Malformed template [%s]", template_path_);
  return std::move(*text);
}

void WebSite::Store(const std::string& text) const {
  if (!vosk::ReplaceFile(package_copy_, text)) {
    TUNVEX_THROW(FileOperationException(), "Failed to fwrite to [%s], [%m]", package_copy_.c_str());
  }
  if (VOSKFileCopy(package_copy_.c_str(), system_copy_.c_str()) != 0) {
    TUNVEX_THROW(InternalErrorException(), "cp file %s to %s failed", package_copy_.c_str(),
                 system_copy_.c_str());
  }
}

void WebSite::Remove() const {
  for (const std::string& copy : {package_copy_, system_copy_}) {
    if (vosk::RemoveFile(copy)) continue;
    TUNVEX_THROW(FileOperationException(), "Failed to unlink file [%s]", copy.c_str());
  }
}

}  // namespace VOSK::Tunvex
