// The files of xl2tpd, pppd and the IPsec daemon. What the service does not set in them stays.

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/process.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"
#include "utils/locker.h"
#include "utils/secret.h"
#include "vpn/l2tp_server.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kXl2tpdFile[] = TUNVEX_ETC "/l2tp/xl2tpd.conf";
constexpr char kPppOptionsFile[] = TUNVEX_ETC "/l2tp/options.xl2tpd";
constexpr char kIPsecFile[] = TUNVEX_ETC "/l2tp/ipsec_l2tp.conf";
constexpr char kProtectedKeyFile[] = TUNVEX_ETC "/l2tp/ipsec_l2tp.secrets.encrypt";
constexpr char kPlainKeyFile[] = TUNVEX_ETC "/l2tp/ipsec_l2tp.secrets";
constexpr const char* kLock = kL2tpLock;

constexpr char kLns[] = "lns default";
constexpr char kClientRange[] = "10.0.0.0-10.0.0.255";
constexpr char kPapOption[] = "require-pap";
constexpr const char* kMschapOptions[] = {"refuse-pap", "refuse-chap", "refuse-mschap",
                                          "require-mschap-v2"};

template <class Edit>
void EditFile(const char* path, Edit edit) {
  vosk::LineFile file = FileUtils::Load(path);
  edit(file);
  FileUtils::Save(file, path);
}

std::string ReadOption(const char* name) {
  const std::string line = FileUtils::FileGetLine(kPppOptionsFile, name);
  const std::vector<std::string_view> words = vosk::SplitWords(line);
  return std::string(words.size() > 1 ? words[1] : "");
}

void SetOption(vosk::LineFile& options, const std::string& name, const std::string& value) {
  options.SetLine(name, vosk::Match::kWord, name + " " + value);
}

void SetAuthentication(vosk::LineFile& options, int auth_type) {
  const auto want = [&](const char* option, bool wanted) {
    while (options.RemoveLine(option, vosk::Match::kPrefix)) continue;
    if (wanted) options.AddLine(option);
  };
  want(kPapOption, auth_type == L2TPServer::AUTH_PAP);
  for (const char* option : kMschapOptions) want(option, auth_type == L2TPServer::AUTH_MSCHAP_V2);
}

std::string ReadKey() {
  const auto key = DecryptSecret(FileUtils::FileGetKeyValue(kProtectedKeyFile, "PSK", "="));
  if (!key) TUNVEX_THROW(InternalErrorException(), "Failed to decrypt pre-shared key");
  return *key;
}

std::string ProtectKey(const std::string& key) {
  RequireFits(Grammar::kQuoted, "psk", key);
  const std::optional<std::string> stored = EncryptSecret(key);
  if (!stored) TUNVEX_THROW(InternalErrorException(), "Fail to encrypt pre-shared key");
  return *stored;
}

}  // namespace

void L2TPServer::LoadDaemonConfig() {
  AsBaseException([this] {
    const bool pap =
        FileUtils::Load(kPppOptionsFile).FindLine(kPapOption, vosk::Match::kPrefix).has_value();
    auth_type = pap ? AUTH_PAP : AUTH_MSCHAP_V2;
    mtu = vosk::ParseNumber<int>(ReadOption("mtu ")).value_or(mtu);
    dns = ReadOption("ms-dns");
    kernel_mode = FileUtils::FileGetSection(kXl2tpdFile, "global", "force userspace") != "yes";
    server_ip = FileUtils::FileGetSection(kXl2tpdFile, kLns, "local ip");
    ReadClientRange(FileUtils::FileGetSection(kXl2tpdFile, kLns, "ip range"), "L2TP");
    sha2_truncbug = FileUtils::FileGetKeyValue(kIPsecFile, "sha2-truncbug", "=") == "yes";
    psk = ReadKey();
  });
}

void L2TPServer::CheckSettings() const {
  PppServerBase::CheckSettings();
  RequireFits(Grammar::kQuoted, "listen_intf", listen_intf);
  ProtectKey(psk);
}

void L2TPServer::SaveDaemonConfig() const {
  AsBaseException([this] {
    CheckDaemonSettings();
    Locker lock(kLock);
    lock.ExLock();
    EditFile(kXl2tpdFile, [this](vosk::LineFile& file) {
      file.SetInSection("global", "force userspace", kernel_mode ? "no" : "yes");
      file.SetInSection(kLns, "local ip", server_ip);
      file.SetInSection(kLns, "ip range", kClientRange);
    });
    EditFile(kPppOptionsFile, [this](vosk::LineFile& file) {
      SetAuthentication(file, auth_type);
      SetOption(file, "mtu", std::to_string(mtu));
      SetOption(file, "mru", std::to_string(mtu));
      SetOption(file, "ms-dns", ClientDns());
    });
    EditFile(kIPsecFile, [this](vosk::LineFile& file) {
      file.Set("sha2-truncbug", sha2_truncbug ? "yes" : "no");
    });
    EditFile(kProtectedKeyFile, [this](vosk::LineFile& file) { file.Set("PSK", ProtectKey(psk)); });
  });
}

int L2TPServer::UpdateL2tpIPsecConfIP() const {
  const std::string address = ListenAddress();
  Locker lock(kLock);
  lock.ExLock();
  EditFile(kXl2tpdFile,
           [&](vosk::LineFile& file) { file.SetInSection("global", "listen-addr", address); });
  EditFile(kIPsecFile, [&](vosk::LineFile& file) { file.Set("left", address); });
  return 0;
}

int L2TPServer::RestorePSK() const {
  // A file that stayed behind would pass its mode on.
  if (RemovePlainPSK() < 0) return -1;
  RequireFits(Grammar::kQuoted, "psk", psk);
  FileUtils::Save(vosk::LineFile("%any %any: PSK \"" + psk + "\""), kPlainKeyFile);
  return 0;
}

int L2TPServer::RemovePlainPSK() const {
  if (vosk::RemoveFile(kPlainKeyFile)) return 0;
  TUNVEX_ERROR("Failed to unlink [%s]", kPlainKeyFile);
  return -1;
}

// xl2tpd starts one pppd a client, with the arguments "LOCAL:REMOTE auth". The local address is the
// file's, whatever this object has been given since.
bool L2TPServer::Terminate(const std::string& address) const {
  const std::string local = FileUtils::FileGetSection(kXl2tpdFile, kLns, "local ip");
  if (VKLIBCKill((local + ":" + address + " auth").c_str()) >= 0) return true;
  if (VKLIBCErrGet() == VKLIB_ERR_NOT_FOUND) return false;
  TUNVEX_THROW(TunvexException("Failed to kill a L2TP client"),
               "Terminate L2TP connection [%s] failed", address.c_str());
}

}  // namespace VOSK::Tunvex
