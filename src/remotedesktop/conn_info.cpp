#include "remotedesktop/conn_info.h"

#include <algorithm>

#include "platform/base/text.h"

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
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
    return vosk::ToLower(host) == vosk::ToLower(hostname);
  });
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

}  // namespace VOSK::Tunvex
