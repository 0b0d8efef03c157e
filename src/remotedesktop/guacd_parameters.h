#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What each of guacd's parameters is, and the one check of each kind, which every value passes on
// its way to guacd, whether it comes from a saved connection or from a browser.
namespace VOSK::Tunvex::guacamole {

enum class ParameterKind {
  kHost,        // a place to connect to: it goes as the address that the block decision checked
  kPort,        // a TCP or UDP port
  kDevicePath,  // a file or folder on this device, which only the administrator's places may be
  kSize,        // a number by which guacd allocates memory: within its Bounds
  kChoice,      // one of the values that guacd knows, or a number within a range
  kText,        // text that guacd passes on to the remote side, and that names nothing here
};

struct GuacdParameter {
  std::string_view name;
  ParameterKind kind;
  // A kChoice's values, between "|"; when empty, it is a decimal number from `least` to `most`.
  std::string_view choices = {};
  int least = 0;
  int most = 0;
  // Whether a browser that sends "connect" itself may set it. The host and port it may give only
  // as the admitted ones.
  bool browsers = false;
};

// Every parameter that guacd's release 1.6 lists for RDP, VNC and SSH, built with SSH support or
// without it.
[[nodiscard]] std::span<const GuacdParameter> GuacdParameters();
// Nothing for a name that guacd's release 1.6 does not list.
[[nodiscard]] const GuacdParameter* FindParameter(std::string_view name);

// Where a session's values may lead, as the gateway has checked them.
struct Places {
  // The address that each host was checked as, by the host's lower-case text.
  std::map<std::string, std::string, std::less<>> addresses;
  // The name of the user's own folders within the administrator's folders for guacd; none when
  // empty.
  std::string owner;
};

// The administrator's place for a device path of a user's sessions, or the empty text.
[[nodiscard]] std::string AdministratorsPlace(std::string_view name, const Places& places);

// What guacd gets for `value` of the parameter `name`, or nothing when it may not go. An empty
// value leaves guacd's default, and goes for every parameter; a value of a parameter that is not
// listed goes no other way. A host goes only as the address that it was checked as.
[[nodiscard]] std::optional<std::string> Checked(std::string_view name, std::string_view value,
                                                 const Places& places);

}  // namespace VOSK::Tunvex::guacamole
