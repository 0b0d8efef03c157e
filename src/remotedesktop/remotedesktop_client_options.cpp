#include <algorithm>
#include <span>
#include <string_view>

#include "include/exception.h"
#include "include/log.h"
#include "remotedesktop/guacamole.h"
#include "remotedesktop/remotedesktop_client.h"
#include "utils/json.h"

// guacd matches the values of "connect" to its parameters by position, and lists them in its
// "args". These lists are those of its release 1.6 built without SSH, in order and in count: what a
// guacd does not list, it does not get. They say how a stored entry holds each value; what guacd
// may get of it, guacd_parameters.cpp says. The names are the keys of the stored entries, so their
// spelling stays; where guacd spells one otherwise, its own spelling answers to it too.
namespace VOSK::Tunvex {
namespace {

constexpr auto kBool = &RemoteDesktopClient::BoolText;
constexpr auto kInt = &RemoteDesktopClient::IntText;
constexpr auto kString = &RemoteDesktopClient::StringText;
constexpr auto kLowered = &RemoteDesktopClient::LoweredText;
constexpr const char* kRequired = nullptr;

struct Parameter {
  const char* name;
  decltype(kBool) read;
  const char* fallback = "";
  const char* guacd_name = nullptr;  // where guacd spells it otherwise

  bool IsListedAs(std::string_view listed) const {
    return listed == name || (guacd_name != nullptr && listed == guacd_name);
  }
};

constexpr Parameter kVncParameters[] = {
    {"hostname", kLowered, kRequired},
    {"port", kInt, "5900"},
    {"read-only", kBool, "false"},
    {"disable-display-resize", kBool, "false"},
    {"encodings", kLowered, "tight zlib zrle ultra copyrect hextile corre rre raw"},
    {"username", kLowered},
    {"password", kString},
    {"swap-red-blue", kBool, "false"},
    {"color-depth", kInt, "16"},
    {"cursor", kLowered, "remote"},
    {"autoretry", kInt},
    {"clipboard-encoding", kString},  // guacd knows the names in capitals alone
    {"dest-host", kLowered},
    {"dest-port", kInt},
    {"reverse-connect", kBool, "false"},
    {"listen-timeout", kInt},
    {"recording-path", kLowered},
    {"recording-name", kLowered},
    {"recording-exclude-output", kBool, "false"},
    {"recording-exclude-mouse", kBool, "false"},
    {"recording-include-keys", kBool, "false"},
    {"create-recording-path", kBool, "false"},
    {"recording-write-existing", kBool, "false"},
    {"disable-copy", kBool, "false"},
    {"disable-paste", kBool, "false"},
    {"disable-server-input", kBool, "false"},
    {"wol-send-packet", kBool, "false"},
    {"wol-mac-addr", kLowered},
    {"wol-broadcast-addr", kLowered},
    {"wol-udp-port", kInt},
    {"wol-wait-time", kInt},
    {"force-lossless", kBool, "false"},
    {"compress-level", kInt},
    {"quality-level", kInt},
};

constexpr Parameter kRdpParameters[] = {
    {"hostname", kLowered, kRequired},
    {"port", kInt, "3389"},
    {"timeout", kInt},
    {"domain", kLowered},
    {"username", kLowered},
    {"password", kString},
    {"width", kInt},
    {"height", kInt},
    {"dpi", kInt, "96"},
    {"initial-program", kLowered},
    {"color-depth", kInt},
    {"disable-audio", kBool, "false"},
    {"enable-printing", kBool, "false"},
    {"printer-name", kLowered},
    {"enable-drive", kBool, "false"},
    {"drive-name", kLowered},
    {"drive-path", kLowered},
    {"create-drive-path", kBool, "false"},
    {"disable-download", kBool, "false"},
    {"disable-upload", kBool, "false"},
    {"console", kBool, "false"},
    {"console-audio", kBool, "false"},
    {"server-layout", kLowered},
    {"security", kLowered, "any"},
    {"ingore-cert", kBool, "true", "ignore-cert"},
    {"cert-tofu", kBool, "false"},
    {"cert-fingerprints", kString},
    {"disable-auth", kBool, "false"},
    {"remote-app", kLowered},
    {"remote-app-dir", kLowered},
    {"remote-app-args", kLowered},
    {"static-channels", kLowered},
    {"client-name", kLowered},
    {"enable-wallpaper", kBool, "false"},
    {"enable-theming", kBool, "true"},
    {"enable-font-smoothing", kBool, "false"},
    {"enable-full-window-drag", kBool, "false"},
    {"enable-desktop-composition", kBool, "false"},
    {"enable-menu-animations", kBool, "false"},
    {"disable-bitmap-caching", kBool, "false"},
    {"disable-offscreen-caching", kBool, "false"},
    {"disable-glyph-caching", kBool, "true"},
    {"disable-gfx", kBool, "false"},
    {"preconnection-id", kInt},
    {"preconnection-blob", kString},
    {"timezone", kLowered},
    {"recording-path", kLowered},
    {"recording-name", kLowered},
    {"recording-exclude-output", kBool, "false"},
    {"recording-exclude-mouse", kBool, "false"},
    {"recording-exclude-touch", kBool, "false"},
    {"recording-include-keys", kBool, "false"},
    {"create-recording-path", kLowered},
    {"recording-write-existing", kBool, "false"},
    {"resize-method", kLowered, "display-update"},
    {"enable-audio-input", kBool, "false"},
    {"enable-touch", kBool, "false"},
    {"read-only", kBool, "false"},
    {"gateway-hostname", kLowered},
    {"gateway-port", kInt},
    {"gateway-domain", kLowered},
    {"gateway-username", kLowered},
    {"gateway-password", kString},
    {"load-balancing-info", kLowered, "", "load-balance-info"},
    {"disable-copy", kBool, "false"},
    {"disable-paste", kBool, "false"},
    {"wol-send-packet", kBool, "false"},
    {"wol-mac-addr", kLowered},
    {"wol-broadcast-addr", kLowered},
    {"wol-udp-port", kInt},
    {"wol-wait-time", kInt},
    {"force-lossless", kBool, "false"},
    {"normalize-clipboard", kLowered},
};

std::span<const Parameter> ParametersOf(const std::string& protocol) {
  if (protocol == "RDP") return kRdpParameters;
  if (protocol == "VNC") return kVncParameters;
  return {};
}

RemoteDesktopClient::Default Read(const RemoteDesktopClient& client, const Parameter& parameter) {
  const auto& [name, read, fallback, guacd_name] = parameter;
  return (client.*read)(
      name, fallback == kRequired ? std::nullopt : RemoteDesktopClient::Default(fallback));
}

// A saved value that guacd may not get is left to guacd's default, as one of the wrong kind is;
// but a host that was not checked ends the session, lest guacd connect elsewhere than the check
// allowed.
RemoteDesktopClient::Default Checked(const RemoteDesktopClient& client, const std::string& listed,
                                     const RemoteDesktopClient::Default& saved) {
  if (!saved || !guacamole::IsCarried(*saved)) return saved;
  std::optional<std::string> checked = guacamole::Checked(listed, *saved, client.places);
  if (checked) return checked;
  const guacamole::GuacdParameter* const parameter = guacamole::FindParameter(listed);
  if (parameter != nullptr && parameter->kind == guacamole::ParameterKind::kHost) return {};
  TUNVEX_LOG(LOG_WARNING, "The saved %s is not one that guacd may get, and is left to guacd",
             listed.c_str());
  return "";
}

std::string ConnectWith(const RemoteDesktopClient& client, std::span<const Parameter> parameters,
                        std::span<const std::string> names) {
  std::string cmd = "7.connect,13.VERSION_1_1_0,";
  try {
    for (const std::string& listed : names) {
      const auto known = std::find_if(parameters.begin(), parameters.end(),
                                      [&](const Parameter& row) { return row.IsListedAs(listed); });
      const RemoteDesktopClient::Default saved =
          known == parameters.end() ? "" : Read(client, *known);
      RemoteDesktopClient::AppendElement(cmd, listed.c_str(), Checked(client, listed, saved));
    }
  } catch (const RemoteDesktopException& error) {
    TUNVEX_THROW(RemoteDesktopException("Check parameter failed"), "Check parameter failed: %s",
                 error.what());
  }
  RemoteDesktopClient::FinishCheck(cmd);
  return cmd;
}

int64_t SavedNumber(const Json::Value& entry, const std::string& name) {
  const Json::Value& value = Member(entry, name.c_str());
  return value.isInt() ? value.asInt() : 0;
}

void LeaveToGuacd(Json::Value& entry, const std::string& name) {
  TUNVEX_LOG(LOG_WARNING, "The saved %s is beyond what a screen needs, and is left to guacd",
             name.c_str());
  entry.removeMember(name);
}

// A saved display beyond what a screen needs would size guacd as a browser's "size" would. It is
// left to guacd's default, as a value of the wrong kind is.
RemoteDesktopClient WithinScreenBounds(RemoteDesktopClient client) {
  Json::Value& entry = client.client;
  for (const guacamole::Bounds& bounds : guacamole::kScreenBounds) {
    const std::string name(bounds.name);
    const int64_t value = SavedNumber(entry, name);
    if (Member(entry, name.c_str()).isInt() && (value < bounds.least || value > bounds.most)) {
      LeaveToGuacd(entry, name);
    }
  }
  if (SavedNumber(entry, "width") * SavedNumber(entry, "height") > guacamole::kMaxScreenPixels) {
    LeaveToGuacd(entry, "width");
    LeaveToGuacd(entry, "height");
  }
  return client;
}

}  // namespace

std::vector<std::string> RemoteDesktopClient::SavedHosts() const {
  if (BrowserConnects()) return {LoweredText("hostname").value_or("")};
  std::vector<std::string> hosts;
  for (const Parameter& parameter : ParametersOf(protocol)) {
    const guacamole::GuacdParameter* const known = guacamole::FindParameter(parameter.name);
    const Default saved = Read(*this, parameter);
    if (known != nullptr && known->kind == guacamole::ParameterKind::kHost && saved &&
        !saved->empty()) {
      hosts.push_back(*saved);
    }
  }
  return hosts;
}

std::vector<std::string> RemoteDesktopClient::KnownParameters(const std::string& protocol) {
  std::vector<std::string> names;
  for (const Parameter& parameter : ParametersOf(protocol)) {
    names.emplace_back(parameter.guacd_name != nullptr ? parameter.guacd_name : parameter.name);
  }
  return names;
}

void RemoteDesktopClient::GetRdpOption(std::string& cmd) const {
  GetRdpOption(cmd, KnownParameters("RDP"));
}

void RemoteDesktopClient::GetVncOption(std::string& cmd) const {
  GetVncOption(cmd, KnownParameters("VNC"));
}

void RemoteDesktopClient::GetRdpOption(std::string& cmd, std::span<const std::string> names) const {
  cmd = ConnectWith(WithinScreenBounds(*this), kRdpParameters, names);
}

void RemoteDesktopClient::GetVncOption(std::string& cmd, std::span<const std::string> names) const {
  cmd = ConnectWith(*this, kVncParameters, names);
}

}  // namespace VOSK::Tunvex
