#include <netinet/tcp.h>

#include <filesystem>

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/process.h"
#include "utils/clock.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kWebServerConf[] = "/etc/httpd/conf/httpd.conf-sys";
constexpr std::string_view kRedirectLine = "Include sites-enabled/*redirect-ssl.conf";
constexpr int kLooks = 60;
constexpr std::chrono::seconds kPause{1};

constexpr struct {
  const char* pid_file;
  Utils::PortOwner owner;
} kKnownOwners[] = {
    {"/var/run/httpd/httpd-sys.pid", Utils::PORT_WEB_SERVER},
    {TUNVEX_RUN "/vpnportal.pid", Utils::PORT_REVERSE_PROXY},
    {TUNVEX_RUN "/vpnserver.pid", Utils::PORT_SSLVPN},
};

bool CheckSocketOwner(unsigned long inode, int pid) {
  namespace fs = std::filesystem;
  if (pid < 1) return false;
  const std::string number = std::to_string(inode);
  std::error_code error;
  for (fs::directory_iterator fd(vosk::Format("/proc/%d/fd", pid), error), end; fd != end;
       fd.increment(error)) {
    const std::string target = fs::read_symlink(fd->path(), error);
    if (target == "socket:[" + number + "]" || target == "[0000]:" + number) return true;
  }
  return false;
}

Utils::PortOwner OwnerOf(unsigned long inode) {
  for (const auto& [pid_file, owner] : kKnownOwners) {
    if (CheckSocketOwner(inode, VKLIBCReadPidFile(pid_file))) return owner;
  }
  return Utils::PORT_OTHER;
}

// The inode of the table's last socket that is bound to `port` and in `state`.
std::optional<unsigned long> FindSocket(const char* table, int port, unsigned state) {
  std::optional<unsigned long> found;
  const std::string text = vosk::ReadFile(table).value_or("");
  for (const std::string_view line : vosk::SplitLines(text)) {
    // sl, local address:port, remote address:port, state, queues, timer, retries, uid, probes,
    // inode
    const std::vector<std::string_view> fields = vosk::SplitWords(line);
    if (fields.size() >= 10 && vosk::ParseNumber<unsigned>(fields[3], 16) == state &&
        vosk::ParseNumber<int>(fields[1].substr(fields[1].find(':') + 1), 16) == port) {
      found = vosk::ParseNumber<unsigned long>(fields[9]);
    }
  }
  return found;
}

// The port's owner, once the web server holds it or has let go of it.
int AwaitWebServer(bool holding, const char* failure) {
  for (int look = 0; look < kLooks; ++look) {
    Clock::Get().Sleep(kPause);
    const int owner = Utils::CheckPortUsed(Utils::kHttpsPort, TUNVEX_PROTOCOL_TCP);
    if ((owner == Utils::PORT_WEB_SERVER) == holding) return owner;
  }
  TUNVEX_THROW(InternalErrorException(), "%s", failure);
}

// Sets the line whole, whatever number of "#" it had, so that switching twice changes nothing.
void SwitchRedirect(bool on) {
  const std::optional<std::string> before = vosk::ReadFile(kWebServerConf);
  std::string after;
  for (const std::string_view line : vosk::SplitLines(before ? *before : std::string_view())) {
    const size_t start = std::min(line.find_first_not_of("# \t"), line.size());
    if (vosk::Trim(line.substr(start)) == kRedirectLine) {
      after.append(on ? "" : "#").append(kRedirectLine).append("\n");
    } else {
      after.append(line).append("\n");
    }
  }
  if (!before || !vosk::ReplaceFile(kWebServerConf, after)) {
    TUNVEX_THROW(InternalErrorException(), "Failed to edit [%s]: %m", kWebServerConf);
  }
  Clock::Get().Sleep(kPause);
  Utils::ReloadWebService();
}

}  // namespace

int Utils::CheckPortUsed(int port, TUNVEX_PROTOCOL_TYPE protocol) {
  const bool tcp = protocol != TUNVEX_PROTOCOL_UDP;
  // The kernel shows a UDP socket without a peer as closed.
  const unsigned state = tcp ? TCP_LISTEN : TCP_CLOSE;
  std::optional<unsigned long> inode =
      FindSocket(tcp ? "/proc/net/tcp6" : "/proc/net/udp6", port, state);
  if (!inode) inode = FindSocket(tcp ? "/proc/net/tcp" : "/proc/net/udp", port, state);
  return inode ? OwnerOf(*inode) : PORT_FREE;
}

void Utils::ReloadWebService() {
  if (VKLIBServiceReload("httpd-sys") != 0) {
    TUNVEX_THROW(InternalErrorException(), "Failed to reload the web server");
  }
}

int Utils::CheckHttpdReady() { return AwaitWebServer(true, "httpd start failed"); }

int Utils::CheckHttpdClose() { return AwaitWebServer(false, "httpd close failed"); }

int Utils::EnableHttpd443Redirect() {
  SwitchRedirect(true);
  return CheckHttpdReady();
}

int Utils::DisableHttpd443Redirect() {
  SwitchRedirect(false);
  return CheckHttpdClose();
}

}  // namespace VOSK::Tunvex
