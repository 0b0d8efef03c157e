#include "vpn/pptp_server.h"

#include <cctype>
#include <cstdio>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"
#include "utils/json.h"
#include "utils/locker.h"
#include "utils/program.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kSection[] = "pptp";
constexpr char kScript[] = TUNVEX_SCRIPTS "/accel-pppd.sh";
constexpr char kCommandTool[] = TUNVEX_TARGET "/bin/accel-cmd";
constexpr char kDaemonPidFile[] = TUNVEX_RUN "/accel-pppd.pid";
// accel-cmd answers at once. One that has not within this time asks a daemon that hangs, and would
// hold up whoever kicks: the daemon's renewal of every other lease.
constexpr std::chrono::seconds kCommandLimit{10};
constexpr char kDaemonFile[] = TUNVEX_ETC "/pptp/accel-pppd.conf";
constexpr char kTemporaryFile[] = TUNVEX_ETC "/pptp/accel-pppd.conf.tmp";
constexpr const char* kLock = kPptpLock;

constexpr char kPapModule[] = "auth_pap";
// By MppeType.
constexpr std::string_view kMppeNames[] = {"deny", "prefer", "require"};

std::string ValueOf(const vosk::LineFile& file, const char* section, const char* key) {
  if (std::optional<std::string> value = file.Get(section, key)) return *value;
  TUNVEX_THROW(FileOperationException(), "Get [%s] from [%s] failed", key, kDaemonFile);
}

// A regular expression that the text alone matches.
std::string ExactPattern(std::string_view text) {
  std::string pattern = "^";
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

std::optional<size_t> ColumnOf(const std::vector<std::string_view>& cells, std::string_view name) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (vosk::Trim(cells[i]) == name) return i;
  }
  return std::nullopt;
}

vosk::LineFile Modules(int auth_type) {
  vosk::LineFile file("[modules]\nlog_syslog\npptp\nradius\nippool\npppd_compat\n");
  if (auth_type == PPTPServer::AUTH_PAP) file.AddLine(kPapModule);
  if (auth_type == PPTPServer::AUTH_MSCHAP_V2) file.AddLine("auth_mschap_v2");
  file.AddLine("[client-ip-range]");
  file.AddLine("disable");
  return file;
}

}  // namespace

PPTPServer::PPTPServer() : PppServerBase(TUNVEX_VPN_PPTP) { PPTPServer::LoadConfig(); }

void PPTPServer::Start() {
  RunScript(kServiceScriptLimit, {kScript, "start"}, "Failed to start pptp server");
}

void PPTPServer::Stop() {
  ReleaseServerIP();
  RunScript(kServiceScriptLimit, {kScript, "stop"}, "Failed to stop pptp server");
}

void PPTPServer::Restart() {
  RenewServerIP();
  RunScript(kServiceRestartLimit, {kScript, "restart"}, "Failed to restart pptp server");
}

void PPTPServer::SaveConfig() const {
  SaveOwnChanges<PPTPServer>(*this, [](const PPTPServer& server, FirewallUpdate& /*firewall*/) {
    AsBaseException([&] { server.CheckDaemonSettings(); });
    server.SaveVPNConfig();
    server.SaveDaemonConfig();
  });
}

void PPTPServer::LoadConfig() {
  LoadVPNConfig();
  LoadDaemonConfig();
  RememberLoaded();
}

void PPTPServer::SetConfig(const Json::Value& in) {
  PppServerBase::SetConfig(in);
  TakeMember(in, "mppe_type", mppe_type);
}

void PPTPServer::GetConfig(Json::Value& out) const {
  PppServerBase::GetConfig(out);
  out["mppe_type"] = mppe_type;
}

int PPTPServer::MppeTypeOf(const std::optional<std::string>& name) {
  // Left to itself the daemon encrypts for the clients that ask, which comes closest to this.
  if (!name) return MPPE_PREFER;
  for (const int type : {MPPE_REQUIRE, MPPE_PREFER}) {
    if (name->starts_with(kMppeNames[type])) return type;
  }
  return MPPE_DENY;
}

void PPTPServer::LoadVPNConfig() {
  const VPNConf conf(kSection);
  Remember(conf);
  ReadSharedKeys(conf);
  radius_secret_ = conf.GetText("radius_secret");
}

void PPTPServer::SaveVPNConfig() const {
  VPNConf conf(kSection);
  WriteSharedKeys(conf);
  SaveChanges(conf);
}

void PPTPServer::LoadDaemonConfig() {
  AsBaseException([this] {
    const vosk::LineFile file = FileUtils::Load(kDaemonFile);
    auth_type = file.FindLine(kPapModule, vosk::Match::kPrefix) ? AUTH_PAP : AUTH_MSCHAP_V2;
    mtu = vosk::ParseNumber<int>(ValueOf(file, "ppp", "mtu")).value_or(mtu);
    mppe_type = MppeTypeOf(file.Get("pptp", "mppe"));
    if (file.Pairs("ip-pool").empty()) {
      TUNVEX_THROW(FileOperationException(), "Get section [%s] from [%s] failed", "ip-pool",
                   kDaemonFile);
    }
    server_ip = ValueOf(file, "ip-pool", "gw-ip-address");
    ReadClientRange(file.Get("ip-pool", "tunnel").value_or(""), "PPTP");
    dns = ValueOf(file, "dns", "dns1");
  });
}

void PPTPServer::SaveDaemonConfig() const {
  Locker lock(kLock);
  lock.ExLock();
  WriteTempConf(kTemporaryFile);
  if (rename(kTemporaryFile, kDaemonFile) == 0) return;
  TUNVEX_THROW(InternalErrorException(), "Failed to rename file from [%s] to [%s]", kTemporaryFile,
               kDaemonFile);
}

void PPTPServer::WriteTempConf(const char* path) const {
  AsBaseException([this] { CheckDaemonSettings(); });
  vosk::LineFile file = Modules(auth_type);
  const std::string size = std::to_string(mtu);
  file.SetSection("ppp", {{"mtu", size}, {"mru", size}, {"ipv4", "require"}, {"ipv6", "deny"}});
  file.SetSection("pptp", {{"verbose", "1"}});
  if (mppe_type >= MPPE_DENY && mppe_type <= MPPE_REQUIRE) {
    file.SetInSection("pptp", "mppe", kMppeNames[mppe_type]);
  }
  file.SetSection("dns", {{"dns1", ClientDns()}});
  file.SetSection("log", {{"copy", "1"}, {"level", "3"}});
  file.SetSection("ip-pool", {{"gw-ip-address", server_ip}, {"tunnel", "10.0.0.0-255"}});
  const std::string radius =
      "127.0.0.1," + radius_secret_ + ",auth-port=31689,acct-port=31690,fail-time=40";
  file.SetSection("radius",
                  {{"nas-identifier", "tunvex-pptp"}, {"server", radius}, {"timeout", "40"}});
  file.SetSection("pppd-compat", {{"ip-up", "/etc/ppp/ip-up"},
                                  {"ip-down", "/etc/ppp/ip-down"},
                                  {"radattr-prefix", "/var/run/radattr"}});
  file.SetSection("cli", {{"tcp", "127.0.0.1:2001"}, {"telnet", "127.0.0.1:2000"}});

  // A file that stayed behind would pass its mode on.
  if (!vosk::RemoveFile(path)) TUNVEX_THROW(TunvexException(), "Failed to unlink [%s]", path);
  AsBaseException([&] { FileUtils::Save(file, path); });
}

void PPTPServer::CheckSettings() const {
  PppServerBase::CheckSettings();
  // MPPE's keys come from an MS-CHAP login: the daemon would start, and refuse every client.
  if (auth_type == AUTH_PAP && mppe_type == MPPE_REQUIRE) {
    TUNVEX_THROW(InternalErrorException(), "MPPE cannot be required of PAP logins");
  }
  // The secret is one field of a line of comma-separated fields.
  if (radius_secret_.empty() || vosk::Contains(radius_secret_, ",") ||
      !Fits(Grammar::kWord, radius_secret_)) {
    TUNVEX_THROW(InternalErrorException(), "[radius_secret] must be one word without a comma");
  }
}

// accel-cmd ends no session by address without saying whether it had one there, so it is asked
// first.
bool PPTPServer::Terminate(const std::string& address) const {
  const std::optional<ProgramOutput> sessions =
      ReadProgram(kCommandLimit, kCommandTool, "show", "sessions", "ifname,ip", "match", "ip",
                  ExactPattern(address));
  const bool listed = sessions && sessions->status == 0;
  if (listed && !HasSessionAt(sessions->text, address)) return false;
  if (listed) {
    const std::optional<ProgramOutput> ended =
        ReadProgram(kCommandLimit, kCommandTool, "terminate", "ip", address, "hard");
    if (ended && ended->status == 0) return true;
  }
  // A daemon that is not running holds no session, and accel-cmd cannot reach it.
  if (!IsRunning(kDaemonPidFile, "accel-pppd")) {
    TUNVEX_LOG(LOG_NOTICE, "accel-pppd is not running, so no PPTP session holds [%s]",
               address.c_str());
    return false;
  }
  TUNVEX_THROW(TunvexException("Failed to kill a PPTP client"),
               "Terminate PPTP connection [%s] failed", address.c_str());
}

bool PPTPServer::HasSessionAt(std::string_view sessions, std::string_view address) {
  std::optional<size_t> column;
  for (const std::string_view line : vosk::SplitLines(sessions)) {
    const std::vector<std::string_view> cells = vosk::Split(line, '|');
    if (cells.size() < 2) continue;  // the rule under the header
    if (!column) {
      column = ColumnOf(cells, "ip");
      if (!column) return false;
    } else if (*column < cells.size() && vosk::Trim(cells[*column]) == address) {
      return true;
    }
  }
  return false;
}

}  // namespace VOSK::Tunvex
