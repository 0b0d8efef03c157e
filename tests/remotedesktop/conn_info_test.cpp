#include "remotedesktop/conn_info.h"

#include "support/matchers.h"

namespace VOSK::Tunvex {
namespace {

TEST(ConnInfo, AnOriginMustBeSecureAndNameTheHostOfTheRequest) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://desk.lan", "desk.lan:9489", true},
      {"https://Desk.LAN:8443", "desk.lan:9489", true},
      {"https://[::1]:443", "[::1]:9489", true},
      {"https://127.0.0.1", "127.0.0.1", true},
      {"HTTPS://desk.lan", "desk.lan:9489", true},
      {"http://desk.lan", "desk.lan:9489", false},
      {"http://desk.lan:9489", "desk.lan:9489", false},
      {"ftp://desk.lan", "desk.lan:9489", false},
      {"wss://desk.lan", "desk.lan:9489", false},
      {"chrome-extension://desk.lan", "desk.lan:9489", false},
      {"https://evil.example", "desk.lan:9489", false},
      {"https://desk.lan.evil.example", "desk.lan:9489", false},
      {"https://desk.lan@evil.example", "desk.lan:9489", false},
      {"https://desk.lan:8443@evil.example", "desk.lan:9489", false},
      {"https://desk.lan/x", "desk.lan:9489", false},
      {"https://[::1", "[::1]:9489", false},
      {"null", "desk.lan:9489", false},
      {"desk.lan", "desk.lan", false},
      {"https://", ":9489", false},
  };
  for (const auto& [origin, host, same] : cases) {
    EXPECT_EQ(IsSameHost(origin, host), same) << origin << " " << host;
  }
}

}  // namespace
}  // namespace VOSK::Tunvex
