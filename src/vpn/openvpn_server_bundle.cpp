#include <sys/stat.h>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"
#include "utils/program.h"
#include "vpn/openvpn_server.h"

#define OPENVPN_KEYS TUNVEX_TARGET "/etc/openvpn/keys"

namespace VOSK::Tunvex {
namespace {

using vosk::Match;

constexpr char kTemplate[] = OPENVPN_KEYS "/openvpn.ovpn";
constexpr char kClientConfig[] = OPENVPN_KEYS "/VPNConfig.ovpn";
constexpr char kCaChain[] = OPENVPN_KEYS "/ca_bundle.crt";
constexpr char kCaCertificate[] = OPENVPN_KEYS "/ca.crt";
constexpr char kTlsAuthKey[] = OPENVPN_KEYS "/ta.key";
constexpr char kCommonName[] = OPENVPN_KEYS "/common_name";
constexpr char kArchive[] = "openvpn.zip";
constexpr char kZip[] = "/usr/vosk/bin/zip";

[[noreturn]] void FailToOpen(const std::string& path) {
  TUNVEX_THROW(FileOperationException(), "Can not open file [%s]", path.c_str());
}

std::string Read(const std::string& path) {
  std::optional<std::string> text = vosk::ReadFile(path);
  if (!text) FailToOpen(path);
  return std::move(*text);
}

void WriteClientConfig(const std::string& text) {
  if (!vosk::ReplaceFile(kClientConfig, text)) FailToOpen(kClientConfig);
}

void AppendToClientConfig(const std::string& text) {
  WriteClientConfig((VKLIBCFileExist(kClientConfig) != 0 ? Read(kClientConfig) : "") + text);
}

std::string BundleLine(const std::string& line) { return line + "\r\n\n"; }

std::string BundleData(const std::string& tag, const std::string& file) {
  std::string text = Read(file);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return tag.empty() ? text : BundleLine("<" + tag + ">") + text + BundleLine("</" + tag + ">");
}

// OpenVPN knows no escape between single quotes, so a name with an apostrophe takes double ones.
std::string Quoted(const std::string& name) {
  if (!vosk::Contains(name, "'")) return "'" + name + "'";
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string NameCheckLine(const std::string& name) {
  RequireFits(Grammar::kLine, "common_name", name);
  return name.empty() ? "" : BundleLine("verify-x509-name " + Quoted(name) + " name");
}

}  // namespace

std::string OpenVPNServer::GetCertificateCommonName() const {
  const std::string text = Read(kCommonName);
  std::string name = text.substr(0, text.find('\n'));
  if (name.ends_with('\r')) name.pop_back();
  return name;
}

bool OpenVPNServer::UpdateOvpn() const {
  try {
    CheckTransport();
    const bool udp = protocol == TUNVEX_PROTOCOL_UDP;
    vosk::LineFile file = FileUtils::Load(kTemplate);
    file.SetLine("remote", Match::kWord, vosk::Format("remote YOUR_SERVER_IP %d\r", port));
    file.SetLine("proto", Match::kWord, udp ? "proto udp\r" : "proto tcp-client\r");
    file.SetLine("cipher", Match::kWord, CipherLine() + '\r');
    file.SetLine("auth", Match::kWord, AuthLine() + '\r');
    file.RemoveLine("comp-lzo", Match::kWord);
    if (compressed) file.AddLine("comp-lzo\r");
    file.RemoveLine("explicit-exit-notify", Match::kWord);
    if (udp) file.AddLine("explicit-exit-notify");
    FileUtils::Save(file, kTemplate);
    return true;
  } catch (const TunvexException&) {
    return false;
  }
}

void OpenVPNServer::GenerateBundleConfig() const {
  std::string text = BundleData("", kTemplate);
  text += BundleData("ca", VKLIBCFileExist(kCaChain) != 0 ? kCaChain : kCaCertificate);
  text += BundleData("tls-auth", kTlsAuthKey);
  if (verify_server_cn) text += NameCheckLine(GetCertificateCommonName());
  WriteClientConfig(text);
}

void OpenVPNServer::BundleConfigAppendLine(const std::string& line) const {
  AppendToClientConfig(BundleLine(line));
}

void OpenVPNServer::BundleConfigAppendData(const std::string& tag, const std::string& file) const {
  AppendToClientConfig(BundleData(tag, file));
}

bool OpenVPNServer::ZipCreate() const {
  // The files have fixed names, so exports take turns.
  const vosk::UniqueFd lock = vosk::LockDirectoryOf(kTemplate);
  if (!lock || !UpdateOvpn()) {
    TUNVEX_ERROR("Failed to update openvpn.ovpn");
    return false;
  }
  GenerateBundleConfig();
  if (chdir(OPENVPN_KEYS) != 0 ||
      RunProgram(kArchiveLimit, kZip, "-9", kArchive, "README.txt", "VPNConfig.ovpn") != 0) {
    TUNVEX_ERROR("Fail to create [%s]", kArchive);
    return false;
  }
  if (chmod(kArchive, vosk::kPublicFileMode) != 0) {
    TUNVEX_ERROR("chmod [%s] failed", kArchive);
    return false;
  }
  return true;
}

}  // namespace VOSK::Tunvex
