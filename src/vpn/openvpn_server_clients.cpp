#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/file.h"
#include "utils/clock.h"
#include "utils/grammar.h"
#include "utils/program.h"
#include "vpn/openvpn_server.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kStatusCommandFile[] = "/tmp/ovpn_cmd_status_2";
constexpr char kStatusResultFile[] = "/tmp/ovpn_status_2_result";
constexpr char kKillFilePrefix[] = "/tmp/ovpn_kill.";
constexpr char kStatusCommands[] = "status 2\nverb 3\nverb 3\nverb 3\nverb 3\nverb 3\nexit\n";
constexpr char kMappedPrefix[] = "::ffff:";

constexpr std::chrono::seconds kStatusWait{10};
constexpr std::chrono::seconds kRetryPause{1};
constexpr int kStatusTries = 15;
// The synchronisation leaves younger connections alone.
constexpr time_t kGraceSeconds = 180;

// After a failed vosk::ReplaceFile: whether the file could be made, but not filled.
bool FailedInWriting() { return errno == ENOSPC || errno == EDQUOT || errno == EIO; }

void Run(const ScriptCall& call, SourceLine where = SourceLine::Here()) {
  RunScript(kLocalRequestLimit, call,
            vosk::Format("VKLIBCExec() failed with script: %s", call.script).c_str(), where);
}

// The daemon listens on a dual-stack socket, and so knows IPv4 clients by their mapped address.
std::string AsDaemonListsIt(const std::string& address) {
  const bool plain_ipv4 = vosk::Contains(address, ".") && !vosk::Contains(address, kMappedPrefix);
  return plain_ipv4 ? kMappedPrefix + address : address;
}

std::string ClientKey(const std::string& signature, const std::string& address) {
  return signature + "," + address;
}

// The commands go to the daemon as root's, so an entry must not be able to add one.
void RequireSoundEntries(const std::list<std::string>& entries) {
  for (const std::string& entry : entries) RequireFits(Grammar::kWord, "kill", entry);
}

// Named by the second. When another kick has that name, or anyone else, a unique ending is added.
std::string ReserveKillFile() {
  std::string path = kKillFilePrefix + std::to_string(Clock::Get().Now());
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  vosk::UniqueFd file(open(path.c_str(), kFlags, vosk::kPrivateFileMode));
  if (!file) file.Reset(mkostemp(path.append(".XXXXXX").data(), O_CLOEXEC));
  if (!file) TUNVEX_THROW(TunvexException(), "Failed to open file");
  return path;
}

}  // namespace

void OpenVPNServer::GenStatusCmdFile() const {
  if (vosk::ReplaceFile(kStatusCommandFile, kStatusCommands)) return;
  if (FailedInWriting()) TUNVEX_THROW(TunvexException(), "Failed to write cmd");
  TUNVEX_THROW(TunvexException(), "Failed to create [%s] file", kStatusCommandFile);
}

void OpenVPNServer::RenewOpenvpnStatusResult() const {
  if (VKLIBCFileExist(kStatusCommandFile) == 0) GenStatusCmdFile();
  Run({kScript, "status"});
}

void OpenVPNServer::CheckOpenvpnStatusResult() const {
  if (VKLIBCFileExist(kStatusResultFile) == 0) RenewOpenvpnStatusResult();
  Clock::Get().Sleep(kStatusWait);
}

int OpenVPNServer::ParseOpenvpnClient2Map(OpenvpnClients& out) const {
  const std::optional<std::string> status = vosk::ReadFile(kStatusResultFile);
  if (!status) TUNVEX_THROW(FileOperationException(), "failed to open %s", kStatusResultFile);
  return ParseOpenvpnStatus(*status, out) ? 0 : 1;
}

void OpenVPNServer::GetOpenvpnClients(OpenvpnClients& out, bool check) const {
  if (check) CheckOpenvpnStatusResult();
  for (int tries = 0; tries < kStatusTries; ++tries) {
    if (ParseOpenvpnClient2Map(out) == 0) return;
    Clock::Get().Sleep(kRetryPause);
  }
  TUNVEX_THROW(InternalErrorException(),
               "Retry over %d times! OpenVPN management interface is busy!", kStatusTries);
}

int OpenVPNServer::GetOpenvpnCientPort(const std::string& address,
                                       const std::string& signature) const {
  RenewOpenvpnStatusResult();
  OpenvpnClients clients;
  GetOpenvpnClients(clients, true);
  const auto client = clients.find(ClientKey(signature, address));
  if (client != clients.end()) return client->second;
  TUNVEX_THROW(InternalErrorException(), "get openvpn client[%s,%s] port failed", signature.c_str(),
               address.c_str());
}

void OpenVPNServer::SyncOpenvpnCient() const {
  CntDbHelper::SearchCond cond;
  cond.protocols = {EnumMap<TUNVEX_VPN_TYPE>::ToName(TUNVEX_VPN_OPENVPN)};
  cond.online = 1;
  cond.time_to = Clock::Get().Now() - kGraceSeconds;
  std::vector<CntDbHelper::Conf> records;
  CntDbHelper::ListCnt(records, cond);

  // A list older than the records would take live connections for vanished ones.
  RenewOpenvpnStatusResult();
  OpenvpnClients clients;
  GetOpenvpnClients(clients, false);
  for (const CntDbHelper::Conf& record : records) {
    if (!clients.contains(ClientKey(record.signature, AsDaemonListsIt(record.ip_from)))) {
      CloseVanished(record);
    }
  }
}

void OpenVPNServer::CreateTmpKillFile(const std::string& path,
                                      const std::list<std::string>& entries) const {
  RequireSoundEntries(entries);
  std::string commands;
  for (const std::string& entry : entries) commands += "kill " + entry + "\n";
  if (vosk::ReplaceFile(path, commands + "exit\n")) return;
  if (FailedInWriting()) TUNVEX_THROW(TunvexException(), "Failed to write kill cmd");
  TUNVEX_THROW(TunvexException(), "Failed to open file");
}

void OpenVPNServer::DisconnectOpenvpnClient(const std::list<std::string>& entries) const {
  if (entries.empty()) TUNVEX_THROW(InternalErrorException(), "IP Port list is empty");
  RequireSoundEntries(entries);
  const std::string path = ReserveKillFile();
  CreateTmpKillFile(path, entries);
  Run({kScript, "disconnect", path.c_str()});
  unlink(path.c_str());
}

void OpenVPNServer::KickConnection(CntDbHelper::Conf conf) {
  ServerBase::KickConnection(conf);
  const std::string address = AsDaemonListsIt(conf.ip_from);
  const int client_port = GetOpenvpnCientPort(address, conf.signature);
  DisconnectOpenvpnClient({vosk::Format("%s(%d)", address.c_str(), client_port)});
}

}  // namespace VOSK::Tunvex
