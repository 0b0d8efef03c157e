#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <json/value.h>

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
  // The parameters of RDP and VNC that the entries know, in the order of guacd's release 1.6.
  static std::vector<std::string> KnownParameters(const std::string& protocol);

  void GetRdpOption(std::string& cmd) const;
  void GetVncOption(std::string& cmd) const;
  void GetRdpOption(std::string& cmd, std::span<const std::string> names) const;
  void GetVncOption(std::string& cmd, std::span<const std::string> names) const;
  void GetSshOption(std::string& /*cmd*/) const {}

  // Each appends the entry's member `name` as an element and a comma, or the default when the
  // member is absent or of another kind. What they throw has `name` for its message.
  void CheckClientParamBool(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamInt(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamString(std::string& cmd, const char* name, const Default& text = {}) const;
  void CheckClientParamStringToLower(std::string& cmd, const char* name,
                                     const Default& text = {}) const;
  // Turns the last comma into the instruction's end.
  static void FinishCheck(std::string& cmd);

  Json::Value client;  // the entry, with its password in the clear
  std::string conn_id;
  std::string protocol;
  std::string user;
  int quality = 0;
};

}  // namespace VOSK::Tunvex
