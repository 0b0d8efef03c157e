#include "remotedesktop/guacd_parameters.h"

#include <algorithm>
#include <set>

#include "include/paths.h"
#include "remotedesktop/remotedesktop_client.h"
#include "support/gateway.h"
#include "support/matchers.h"

namespace VOSK::Tunvex::guacamole {
namespace {

using namespace std::string_literals;

constexpr const char* kBuilds[] = {"rdp", "rdp-ssh", "vnc", "vnc-ssh", "ssh"};

// guacd's own lists decide: a parameter that one of them gains has no class until it is given one.
TEST(GuacdParameters, EveryParameterThatGuacdListsHasAClassAndNoOtherDoes) {
  std::set<std::string> listed;
  for (const char* build : kBuilds) {
    for (const std::string& name : test::GuacdNames(build)) {
      EXPECT_NE(FindParameter(name), nullptr) << name << " of " << build;
      listed.insert(name);
    }
  }
  std::set<std::string_view> classed;
  for (const GuacdParameter& parameter : GuacdParameters()) {
    EXPECT_TRUE(listed.contains(std::string(parameter.name))) << parameter.name;
    EXPECT_TRUE(classed.insert(parameter.name).second) << parameter.name << " twice";
  }
  // What the saved entries hold, each under guacd's spelling.
  for (const char* protocol : {"RDP", "VNC"}) {
    for (const std::string& name : RemoteDesktopClient::KnownParameters(protocol)) {
      EXPECT_TRUE(listed.contains(name)) << name;
    }
  }
}

// For the user whose id is 1025, and whose desk.lan was checked as 192.0.2.9.
TEST(GuacdParameters, EachClassLetsThroughWhatItsCheckAllows) {
  const Places places = {{{"desk.lan", "192.0.2.9"}}, "1025"};
  const std::string drives = kGuacdDrives;
  const std::string recordings = kGuacdRecordings;
  const std::optional<std::string> refused;
  const std::tuple<const char*, std::string, std::optional<std::string>> cases[] = {
      // A host, only as the address that it was checked as.
      {"hostname", "desk.lan", "192.0.2.9"},
      {"hostname", "DESK.Lan", "192.0.2.9"},
      {"hostname", "192.0.2.9", refused},
      {"hostname", "vault.lan", refused},
      {"gateway-hostname", "desk.lan", "192.0.2.9"},
      {"gateway-hostname", "127.0.0.1", refused},
      {"wol-broadcast-addr", "10.0.0.255", refused},
      {"dest-host", "vault.lan", refused},
      {"sftp-hostname", "vault.lan", refused},
      {"hostname", "", ""},
      // A port.
      {"port", "22", "22"},
      {"gateway-port", "65535", "65535"},
      {"wol-udp-port", "9", "9"},
      {"port", "0", refused},
      {"dest-port", "65536", refused},
      {"sftp-port", "-22", refused},
      {"port", " 22", refused},
      {"port", "22x", refused},
      // A path on the device: the user's own folder of the administrator's, and nothing else.
      {"drive-path", drives + "/1025", drives + "/1025"},
      {"recording-path", recordings + "/1025", recordings + "/1025"},
      {"typescript-path", recordings + "/1025", recordings + "/1025"},
      {"drive-path", drives + "/1026", refused},
      {"drive-path", drives + "/1025/../1026", refused},
      {"drive-path", drives, refused},
      {"recording-path", "/etc", refused},
      {"recording-name", "../../etc/passwd", refused},
      {"typescript-name", "typescript", refused},
      {"drive-path", "", ""},
      // A size, within what a screen or terminal needs.
      {"width", "7680", "7680"},
      {"height", "63", refused},
      {"dpi", "481", refused},
      {"font-size", "6", "6"},
      {"font-size", "72", "72"},
      {"font-size", "73", refused},
      {"scrollback", "5000", "5000"},
      {"scrollback", "99", refused},
      {"scrollback", "1e3", refused},
      // A choice.
      {"security", "nla", "nla"},
      {"security", "NLA", refused},
      {"ignore-cert", "true", "true"},
      {"ignore-cert", "yes", refused},
      {"color-depth", "24", "24"},
      {"color-depth", "12", refused},
      {"clipboard-encoding", "UTF-8", "UTF-8"},
      {"backspace", "9", refused},
      {"compress-level", "9", "9"},
      {"compress-level", "10", refused},
      {"timeout", "3601", refused},
      {"reverse-connect", "false", "false"},
      {"reverse-connect", "true", refused},
      // Free text, that guacd reads as it is sent.
      {"username", "Zoé", "Zoé"},
      {"load-balance-info", "tsv://MS Terminal Services Plugin.1.Desks",
       "tsv://MS Terminal Services Plugin.1.Desks"},
      {"username", "Zo\xC3", refused},
      // Not listed: never sent.
      {"enable-agent", "true", refused},
      {"ingore-cert", "true", refused},
      {"enable-agent", "", ""},
  };
  for (const auto& [name, value, sent] : cases) {
    EXPECT_EQ(Checked(name, value, places), sent) << name << " " << value;
  }
  EXPECT_EQ(Checked("drive-path", drives + "/1025", {}), refused);
}

}  // namespace
}  // namespace VOSK::Tunvex::guacamole
