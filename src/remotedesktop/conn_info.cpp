#include "remotedesktop/conn_info.h"

#include <algorithm>

#include "platform/base/text.h"
#include "remotedesktop/host_lookup.h"

namespace VOSK::Tunvex {

RemoteDesktopSignature RemoteDesktopSignature::Parse(std::string_view text) {
  const size_t open = text.find('[');
  RemoteDesktopSignature signature{.sid = std::string(text.substr(0, open))};
  if (open == std::string_view::npos) return signature;
  text.remove_prefix(open + 1);

  // The last bracket, or a user could name a host so that no kick finds the session.
  const size_t close = std::min(text.rfind(']'), text.size());
  signature.hostname = text.substr(0, close);
  text.remove_prefix(close);
  if (text.starts_with("]:")) signature.port = vosk::ParseNumber<int>(text.substr(2)).value_or(0);
  return signature;
}

bool RemoteDesktopSignature::IsToOneOf(const std::vector<std::string>& hosts) const {
  return IsSpelledAsOneOf(hostname, hosts);
}

std::string FindLoginCookie(std::string_view header) {
  constexpr std::string_view kName = "tunvex_id=";
  constexpr std::string_view kBlanks = " \n\t\r";
  std::string sid;
  for (const std::string_view piece : vosk::Split(header, ';')) {
    std::string cookie(piece);
    std::erase_if(cookie, [&](char c) { return kBlanks.find(c) != std::string_view::npos; });
    if (cookie.starts_with(kName)) sid = cookie.substr(kName.size());
  }
  return sid;
}

namespace {

// "[::1]:9489" gives "[::1]", "desk.lan:9489" gives "desk.lan".
std::string_view WithoutPort(std::string_view authority) {
  const size_t end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  return authority.substr(0, end);
}

}  // namespace

bool IsSameHost(std::string_view origin, std::string_view host) {
  // The gateway speaks TLS alone, so that a page of its own site comes over https.
  constexpr std::string_view kSecureScheme = "https";
  constexpr std::string_view kSeparator = "://";
  const size_t scheme = origin.find(kSeparator);
  if (scheme == std::string_view::npos ||
      vosk::ToLower(origin.substr(0, scheme)) != kSecureScheme) {
    return false;
  }
  const std::string_view authority = origin.substr(scheme + kSeparator.size());
  const std::string_view origin_host = WithoutPort(authority);
  // Nothing may follow the port, such as a path or a user's name.
  const std::string_view rest = authority.substr(origin_host.size());
  if (!rest.empty() && (!rest.starts_with(':') || !vosk::ParseNumber<int>(rest.substr(1)))) {
    return false;
  }
  return !origin_host.empty() && vosk::ToLower(origin_host) == vosk::ToLower(WithoutPort(host));
}

}  // namespace VOSK::Tunvex
