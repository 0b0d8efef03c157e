/*
 * Holds a table of the guacd parameters this gateway knows and decides whether a given value may
 * be sent for one of them. Checked finds the parameter by name, then applies the rule of its kind:
 * a lookup among addresses, a number's range, a list of choices, a fixed folder or a test of the
 * text. A value that passes comes back unchanged, except a host, which comes back as the address
 * found for it. The table is constant, so what varies between sessions arrives in the caller's
 * Places: the addresses and the owner of the folders.
 */
#include "remotedesktop/guacd_parameters.h"

#include <algorithm>
#include <climits>

#include "include/paths.h"
#include "platform/base/text.h"
#include "remotedesktop/guacamole.h"

namespace VOSK::Tunvex::guacamole {
namespace {

using enum ParameterKind;

// Choices are separated by bars and compared exactly, letter case included, so "True" or "1" does
// not pass for a flag.
constexpr std::string_view kFlag = "true|false";
// A list of one choice: the parameter stays known, but any value other than "false" or an empty
// one is refused.
constexpr std::string_view kNever = "false";
// Seconds or counts of a wait: an hour is more than anybody waits in front of a tab.
constexpr int kLongestWait = 3600;

// The last field marks what a browser may set. It is false unless an entry says otherwise, so a
// newly added parameter stays closed to browsers until somebody opens it.
constexpr GuacdParameter Flag(std::string_view name, bool browsers = false) {
  return {name, kChoice, kFlag, 0, 0, browsers};
}

// Shares kChoice with the flags. The empty list of choices is what tells IsChoice to read the two
// limits, both of which are allowed values themselves.
constexpr GuacdParameter Number(std::string_view name, int least, int most, bool browsers = false) {
  return {name, kChoice, {}, least, most, browsers};
}

// Has no list and no limits: Checked asks of such a value only that the protocol can carry it.
constexpr GuacdParameter Text(std::string_view name, bool browsers = false) {
  return {name, kText, {}, 0, 0, browsers};
}

// In the order of guacd's RDP list, then what VNC and SSH add. The flags, paths and hosts that a
// browser may not set would write on the device, reach other hosts, or change what is recorded.
constexpr GuacdParameter kParameters[] = {
    {"hostname", kHost, {}, 0, 0, true},
    {"port", kPort, {}, 0, 0, true},
    Number("timeout", 0, kLongestWait, true),
    Text("domain"),
    Text("username", true),
    Text("password", true),
    {"width", kSize},
    {"height", kSize},
    {"dpi", kSize},
    Text("initial-program"),
    {"color-depth", kChoice, "8|16|24|32"},
    Flag("disable-audio"),
    Flag("enable-printing"),
    Text("printer-name"),
    Flag("enable-drive"),
    Text("drive-name"),
    {"drive-path", kDevicePath},
    Flag("create-drive-path"),
    Flag("disable-download"),
    Flag("disable-upload"),
    Flag("console"),
    Flag("console-audio"),
    Text("server-layout"),
    {"security", kChoice, "any|nla|nla-ext|tls|vmconnect|rdp"},
    Flag("ignore-cert"),
    Flag("cert-tofu"),
    Text("cert-fingerprints"),
    Flag("disable-auth"),
    Text("remote-app"),
    Text("remote-app-dir"),
    Text("remote-app-args"),
    Text("static-channels"),
    Text("client-name"),
    Flag("enable-wallpaper"),
    Flag("enable-theming"),
    Flag("enable-font-smoothing"),
    Flag("enable-full-window-drag"),
    Flag("enable-desktop-composition"),
    Flag("enable-menu-animations"),
    Flag("disable-bitmap-caching"),
    Flag("disable-offscreen-caching"),
    Flag("disable-glyph-caching"),
    Flag("disable-gfx"),
    Number("preconnection-id", 0, INT_MAX),
    Text("preconnection-blob"),
    Text("timezone", true),
    Flag("enable-sftp", true),
    {"sftp-hostname", kHost},
    Text("sftp-host-key"),
    {"sftp-port", kPort},
    Number("sftp-timeout", 0, kLongestWait),
    Text("sftp-username"),
    Text("sftp-password"),
    Text("sftp-private-key"),
    Text("sftp-passphrase"),
    Text("sftp-public-key"),
    // Folders of the SFTP server, not of the device.
    Text("sftp-directory"),
    Text("sftp-root-directory", true),
    Number("sftp-server-alive-interval", 0, kLongestWait),
    Flag("sftp-disable-download", true),
    Flag("sftp-disable-upload", true),
    {"recording-path", kDevicePath},
    // A name within the recording's folder, which "../" would leave.
    {"recording-name", kDevicePath},
    Flag("recording-exclude-output"),
    Flag("recording-exclude-mouse"),
    Flag("recording-exclude-touch"),
    Flag("recording-include-keys"),
    Flag("create-recording-path"),
    Flag("recording-write-existing"),
    {"resize-method", kChoice, "display-update|reconnect"},
    Flag("enable-audio-input"),
    Flag("enable-touch"),
    Flag("read-only", true),
    {"gateway-hostname", kHost},
    {"gateway-port", kPort},
    Text("gateway-domain"),
    Text("gateway-username"),
    Text("gateway-password"),
    Text("load-balance-info"),
    Flag("disable-copy", true),
    Flag("disable-paste", true),
    Flag("wol-send-packet"),
    Text("wol-mac-addr"),
    {"wol-broadcast-addr", kHost},
    {"wol-udp-port", kPort},
    Number("wol-wait-time", 0, kLongestWait),
    Flag("force-lossless"),
    {"normalize-clipboard", kChoice, "preserve|unix|windows"},

    Flag("disable-display-resize"),
    Text("encodings"),
    Flag("swap-red-blue"),
    {"cursor", kChoice, "local|remote"},
    Number("autoretry", 0, kLongestWait),
    {"clipboard-encoding", kChoice, "ISO8859-1|UTF-8|UTF-16|CP1252"},
    // A repeater's: guacd connects to the hostname, and the repeater on to these.
    {"dest-host", kHost},
    {"dest-port", kPort},
    // guacd would listen on the device for the server to connect, from wherever it is, where no
    // block decides anything.
    {"reverse-connect", kChoice, kNever},
    Number("listen-timeout", 0, kLongestWait * 1000),
    Flag("disable-server-input"),
    Number("compress-level", 0, 9),
    Number("quality-level", 0, 9),

    Text("host-key", true),
    Text("font-name", true),
    {"font-size", kSize, {}, 0, 0, true},
    Text("private-key", true),
    Text("passphrase", true),
    Text("public-key", true),
    Text("color-scheme", true),
    Text("command", true),
    {"typescript-path", kDevicePath},
    {"typescript-name", kDevicePath},
    Flag("create-typescript-path"),
    Flag("typescript-write-existing"),
    Number("server-alive-interval", 0, kLongestWait, true),
    {"backspace", kChoice, "8|127", 0, 0, true},
    Text("terminal-type", true),
    {"scrollback", kSize, {}, 0, 0, true},
    Text("locale", true),
};

// The administrator's folders for guacd, which the installation makes for its account alone. Each
// user's sessions have a folder of their own in them, which guacd may create.
struct DevicePlace {
  // Must equal the parameter's name in kParameters, since AdministratorsPlace looks it up by that.
  std::string_view name;
  // AdministratorsPlace adds the slash and the owner behind it.
  std::string_view folder;
};

// A kDevicePath parameter without an entry here, such as recording-name or typescript-name, has no
// permitted folder, so Checked refuses every value for it but the empty one.
constexpr DevicePlace kDevicePlaces[] = {
    {"drive-path", kGuacdDrives},
    {"recording-path", kGuacdRecordings},
    {"typescript-path", kGuacdRecordings},
};

// The limits of kSize parameters stand in guacamole.h rather than in kParameters, whose entries
// for them hold zeros. The pointer leads into a constant table and stays valid. A new kSize
// parameter needs a row in one of the two tables, or every value for it is refused.
const Bounds* SizeBounds(std::string_view name) {
  for (const std::span<const Bounds> table :
       {std::span<const Bounds>(kScreenBounds), std::span<const Bounds>(kTerminalBounds)}) {
    for (const Bounds& bounds : table) {
      if (bounds.name == name) return &bounds;
    }
  }
  return nullptr;
}

bool IsWithin(std::string_view value, int least, int most) {
  // Text that yields no int is refused just like a number out of range; for a port, "0" and
  // "65536" both fail.
  const std::optional<int> number = vosk::ParseNumber<int>(value);
  return number && *number >= least && *number <= most;
}

bool IsChoice(const GuacdParameter& parameter, std::string_view value) {
  // Without choices the value is a number: compress-level takes "9" but not "10". With choices the
  // text itself must match, so color-depth takes "24" but not "024".
  if (parameter.choices.empty()) return IsWithin(value, parameter.least, parameter.most);
  const std::vector<std::string_view> choices = vosk::Split(parameter.choices, '|');
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

std::optional<std::string> AddressOf(std::string_view host, const Places& places) {
  // The keys of the addresses have to be in lower case, or this lookup misses them: "Host.Example"
  // is sought as "host.example".
  const auto checked = places.addresses.find(vosk::ToLower(host));
  // A host without an address is refused, not passed on by its name, which guacd would then have
  // to resolve by itself.
  if (checked == places.addresses.end()) return std::nullopt;
  return checked->second;
}

}  // namespace

std::span<const GuacdParameter> GuacdParameters() { return kParameters; }

// Compares names exactly and gives null for an unknown one. The pointer leads into the constant
// table, so callers may keep it.
const GuacdParameter* FindParameter(std::string_view name) {
  const auto found = std::find_if(std::begin(kParameters), std::end(kParameters),
                                  [&](const GuacdParameter& known) { return known.name == name; });
  return found == std::end(kParameters) ? nullptr : &*found;
}

std::string AdministratorsPlace(std::string_view name, const Places& places) {
  for (const DevicePlace& place : kDevicePlaces) {
    // Without an owner there is no folder at all; otherwise the result would be the folder that
    // all the users' folders lie in.
    if (place.name == name && !places.owner.empty()) {
      return std::string(place.folder) + "/" + places.owner;
    }
  }
  // Empty means that no folder is permitted. It cannot match a value in Checked, which has dealt
  // with empty values before it compares.
  return "";
}

// Tells whether a value is acceptable, not who may set it: the table's mark for browsers is not
// read here, so a caller that handles a browser's input has to look at that as well.
std::optional<std::string> Checked(std::string_view name, std::string_view value,
                                   const Places& places) {
  const GuacdParameter* const parameter = FindParameter(name);
  // Comes before the test for an unknown name, so a parameter that the table lacks can still be
  // left empty; only a real value for it is refused. The kinds below also rely on it, as an empty
  // text is neither a number nor a known host.
  if (value.empty()) return "";
  if (parameter == nullptr) return std::nullopt;
  bool passes = false;
  switch (parameter->kind) {
    case kHost:
      // Returns at once because the result differs from the value: the caller must send this
      // address in place of the name.
      return AddressOf(value, places);
    case kPort:
      passes = IsWithin(value, 1, 65535);
      break;
    case kDevicePath:
      // The whole path has to match. For an owner "u1", drive-path passes as the drives folder
      // followed by "/u1", but not with a further slash or a subfolder behind it.
      passes = value == AdministratorsPlace(name, places);
      break;
    case kSize: {
      const Bounds* const bounds = SizeBounds(name);
      // Each number is judged alone: a width of 7680 passes whatever the height is, so a limit on
      // the pixels of both together has to be kept elsewhere.
      passes = bounds != nullptr && IsWithin(value, bounds->least, bounds->most);
      break;
    }
    case kChoice:
      passes = IsChoice(*parameter, value);
      break;
    case kText:
      passes = IsCarried(value);
      break;
  }
  return passes ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace VOSK::Tunvex::guacamole
