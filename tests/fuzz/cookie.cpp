/*
 * Checks that a login pulled from arbitrary bytes holds no delimiter and, put back into a cookie,
 * is found unchanged.
 */
#include "fuzz.h"
#include "platform/base/text.h"
#include "remotedesktop/conn_info.h"

using namespace VOSK::Tunvex;

void Fuzz(std::string_view input) {
  const std::string login = FindLoginCookie(input);
  CHECK(login.find_first_of("; \t\r\n") == std::string::npos);
  CHECK(FindLoginCookie("a=b; tunvex_id=" + login) == login);
  CHECK(vosk::Contains(input, RemoteDesktopSignature::Parse(input).sid));
}
