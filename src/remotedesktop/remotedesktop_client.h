#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <json/value.h>

#include "remotedesktop/guacd_parameters.h"

namespace VOSK::Tunvex {

// One saved connection of a user, and the instructions that open it in guacd. The constructor waits
// for writers of the user's client file. A connection that is unknown or cannot be put into
// instructions is a RemoteDesktopException; an unknown user or an unreadable file or password is
// another TunvexException.
class RemoteDesktopClient {
 public:
  // Without a default, the parameter is required.
  using Default = std::optional<std::string>;

  // `id` is URI-escaped.
  RemoteDesktopClient(const std::string& id, const std::string& user_name);
  virtual ~RemoteDesktopClient() = default;

  void LoadClientInfo();

  std::string GetSelectCmd() const;
  std::string GetSizeCmd() const;
  std::string GetAudioCmd() const;
  std::string GetVideoCmd() const;
  std::string GetImageCmd() const;
  std::string GetQualityCmd() const;
  // Empty when the browser sends this instruction itself. A value for each of the protocol's own
  // parameters, or for each of `names` as guacd listed them, in that order: one that is not known
  // here is left empty.
  std::string GetConnectCmd() const;
  std::string GetConnectCmd(std::span<const std::string> names) const;
  bool BrowserConnects() const { return protocol == "SSH"; }
  // The parameters of RDP and VNC that the entries know, in the order and spelling of guacd's
  // release 1.6.
  static std::vector<std::string> KnownParameters(const std::string& protocol);

  void GetRdpOption(std::string& cmd) const;
  void GetVncOption(std::string& cmd) const;
  void GetRdpOption(std::string& cmd, std::span<const std::string> names) const;
  void GetVncOption(std::string& cmd, std::span<const std::string> names) const;
  void GetSshOption(std::string& /*cmd*/) const {}

  // The hosts that the connect names, as the entry holds them: each must be checked, and be put
  // into `places`, before GetConnectCmd.
  std::vector<std::string> SavedHosts() const;

  // Each gives the entry's member `name` as text, or the default when the member is absent or of
  // another kind.
  Default BoolText(const char* name, const Default& text = {}) const;
  Default IntText(const char* name, const Default& text = {}) const;
  Default StringText(const char* name, const Default& text = {}) const;
  Default LoweredText(const char* name, const Default& text = {}) const;
  // Each appends that text as an element and a comma. What they throw has `name` for its message.
  void CheckClientParamBool(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamInt(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamString(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamStringToLower(std::string& cmd, const char* name,
                                     const Default& text = {}) const;
  // Appends `text` as an element and a comma, or throws what the check members do.
  static void AppendElement(std::string& cmd, const char* name, const Default& text);
  // Turns the last comma into the instruction's end.
  static void FinishCheck(std::string& cmd);

  Json::Value client;  // the entry, with its password in the clear
  std::string conn_id;
  std::string protocol;
  std::string user;
  int quality = 0;
  // Where the connect's values may lead. Its owner is the user's id.
  guacamole::Places places;
};

}  // namespace VOSK::Tunvex
