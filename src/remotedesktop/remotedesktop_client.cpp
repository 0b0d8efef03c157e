#include "remotedesktop/remotedesktop_client.h"

#include <glib.h>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/owner.h"
#include "platform/base/text.h"
#include "remotedesktop/guacamole.h"
#include "utils/json.h"
#include "utils/secret.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

using guacamole::Encode;

Json::Value ReadEntry(unsigned uid, const std::string& escaped_id) {
  Json::Value entries;
  Utils::ReadJsonDataFromFile(vosk::Format(TUNVEX_ETC "/remotedesktop/client%u.json", uid).c_str(),
                              entries);

  const vosk::Owner<char, g_free> id(g_uri_unescape_string(escaped_id.c_str(), nullptr));
  Json::Value entry = id ? Member(entries, id.get()) : Json::Value();
  if (!entry.isObject() || entry.empty()) {
    TUNVEX_THROW(RemoteDesktopException(), "Read client info from config failed: %s",
                 escaped_id.c_str());
  }
  return entry;
}

void DecryptPassword(Json::Value& entry) {
  const std::string stored = Member(entry, "password").asString();
  if (stored.empty()) return;
  const std::optional<std::string> password = DecryptSecret(stored);
  if (!password) TUNVEX_THROW(InternalErrorException(), "Failed to decrypt password.");
  entry["password"] = *password;
}

}  // namespace

RemoteDesktopClient::RemoteDesktopClient(const std::string& id, const std::string& user_name)
    : conn_id(id), user(user_name) {
  LoadClientInfo();
  protocol = Member(client, "protocol").asString();
  quality = Member(client, "quality").asInt();
}

void RemoteDesktopClient::LoadClientInfo() {
  unsigned uid = 0;
  Utils::TransAccount(TUNVEX_UG_USER, user, uid);
  places.owner = std::to_string(uid);
  try {
    client = ReadEntry(uid, conn_id);
  } catch (const RemoteDesktopException& error) {
    TUNVEX_ERROR("read %s's config failed: %s.", user.c_str(), error.what());
    throw;
  }
  DecryptPassword(client);
}

std::string RemoteDesktopClient::GetSelectCmd() const {
  return Encode({"select", vosk::ToLower(protocol)});
}

std::string RemoteDesktopClient::GetSizeCmd() const {
  const guacd::Display first;
  return Encode({"size", std::to_string(first.width), std::to_string(first.height),
                 std::to_string(first.dpi)});
}

std::string RemoteDesktopClient::GetAudioCmd() const {
  return Encode({"audio", "audio/L8", "audio/L16"});
}

std::string RemoteDesktopClient::GetVideoCmd() const { return Encode({"video"}); }

std::string RemoteDesktopClient::GetImageCmd() const { return Encode({"image", "image/jpeg"}); }

std::string RemoteDesktopClient::GetQualityCmd() const {
  return Encode({"quality", std::to_string(quality)});
}

std::string RemoteDesktopClient::GetConnectCmd() const {
  return GetConnectCmd(KnownParameters(protocol));
}

std::string RemoteDesktopClient::GetConnectCmd(std::span<const std::string> names) const {
  if (Member(client, "protocol").empty()) throw RemoteDesktopException("protocol");
  std::string cmd;
  try {
    if (protocol == "VNC") {
      GetVncOption(cmd, names);
    } else if (protocol == "RDP") {
      GetRdpOption(cmd, names);
    } else if (BrowserConnects()) {
      GetSshOption(cmd);
    } else {
      throw RemoteDesktopException("protocol type error.");
    }
  } catch (const RemoteDesktopException&) {
    TUNVEX_ERROR("Connect protocol error.");
    throw;
  }
  return cmd;
}

RemoteDesktopClient::Default RemoteDesktopClient::BoolText(const char* name,
                                                           const Default& text) const {
  const Json::Value& value = Member(client, name);
  return value.isBool() ? value.asString() : text;
}

RemoteDesktopClient::Default RemoteDesktopClient::IntText(const char* name,
                                                          const Default& text) const {
  const Json::Value& value = Member(client, name);
  return value.isInt() ? std::to_string(value.asInt()) : text;
}

RemoteDesktopClient::Default RemoteDesktopClient::StringText(const char* name,
                                                             const Default& text) const {
  const Json::Value& value = Member(client, name);
  return value.isString() ? value.asString() : text;
}

RemoteDesktopClient::Default RemoteDesktopClient::LoweredText(const char* name,
                                                              const Default& text) const {
  const Json::Value& value = Member(client, name);
  return value.isString() ? vosk::ToLower(value.asString()) : text;
}

void RemoteDesktopClient::CheckClientParamBool(std::string& cmd, const char* name,
                                               const Default& text) const {
  AppendElement(cmd, name, BoolText(name, text));
}

void RemoteDesktopClient::CheckClientParamInt(std::string& cmd, const char* name,
                                              const Default& text) const {
  AppendElement(cmd, name, IntText(name, text));
}

void RemoteDesktopClient::CheckClientParamString(std::string& cmd, const char* name,
                                                 const Default& text) const {
  AppendElement(cmd, name, StringText(name, text));
}

void RemoteDesktopClient::CheckClientParamStringToLower(std::string& cmd, const char* name,
                                                        const Default& text) const {
  AppendElement(cmd, name, LoweredText(name, text));
}

void RemoteDesktopClient::AppendElement(std::string& cmd, const char* name, const Default& text) {
  if (!text || !guacamole::IsCarried(*text)) throw RemoteDesktopException(name);
  cmd += guacamole::EncodeElement(*text) + ",";
}

void RemoteDesktopClient::FinishCheck(std::string& cmd) {
  if (!cmd.empty()) cmd.pop_back();
  cmd += ';';
}

}  // namespace VOSK::Tunvex
