/*
 * Checks that a parsed URL has a host found in the lower-cased input, a non-negative port and an
 * absolute path.
 */
#include "fuzz.h"
#include "platform/base/text.h"
#include "utils/utils.h"

void Fuzz(std::string_view input) {
  std::string scheme;
  std::string host;
  std::string path;
  int port = -1;
  VOSK::Tunvex::Utils::ParseURL(std::string(input), scheme, host, port, path);
  CHECK(!host.empty() && vosk::Contains(vosk::ToLower(input), host));
  CHECK(port >= 0 && path.starts_with('/'));
}
