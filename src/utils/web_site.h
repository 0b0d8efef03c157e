#pragma once

#include <string>

#include <json/value.h>

namespace VOSK::Tunvex {

// A site of the system web server. Its file is made from a template, and kept twice: among the
// package's settings and in the web server's own directory. Both operations reload the web server,
// and throw TunvexException.
class WebSite {
 public:
  WebSite(const char* template_path, const std::string& file_name);

  // `port` is the one that the site listens on: while another program holds it, this throws
  // PortConflictException and changes nothing. A site that the web server refuses is taken back.
  void Enable(int port, const Json::Value& values) const;
  void Disable() const;

 private:
  std::string Render(const Json::Value& values) const;
  void Store(const std::string& text) const;
  void Remove() const;

  const char* template_path_;
  std::string package_copy_;
  std::string system_copy_;
};

}  // namespace VOSK::Tunvex
