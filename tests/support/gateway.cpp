/*
 * Prepares the remote-desktop gateway's surroundings and starts it. Logins, connections and
 * settings are written straight to disk, without asking the daemon, and Gateway then runs the real
 * program and waits for its socket.
 */
#include "support/gateway.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "include/paths.h"
#include "platform/base/file.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "remotedesktop/guacamole.h"
#include "utils/file_utils.h"
#include "utils/json.h"
#include "utils/secret.h"

namespace VOSK::Tunvex::test {

void LogIn(const std::string& user, const std::string& sid, const std::string& from) {
  constexpr char kLogins[] = "/usr/vosk/etc/private/session/current.users";
  // Earlier logins are read and written back along with the new line. Blanks separate the fields,
  // so none may contain one.
  WriteText(kLogins, vosk::ReadFile(kLogins).value_or("") +
                         vosk::Join({sid, from, std::to_string(time(nullptr)), user}, " ") + "\n");
}

// Works on a copy, so the caller's object keeps its plain passwords. An entry without a password
// is stored as it is.
void SaveConnections(const std::string& user, Json::Value connections) {
  for (Json::Value& entry : connections) {
    if (std::string password; TakeMember(entry, "password", password)) {
      entry["password"] = EncryptSecret(password).value();
    }
  }
  WriteText(vosk::Format(TUNVEX_ETC "/remotedesktop/client%u.json", vosk::FindUser(user)->id),
            WriteJson(connections));
}

std::vector<std::string> GuacdNames(const std::string& build) {
  const char* const root = std::getenv("TUNVEX_ROOT");
  const std::string path =
      std::string(root == nullptr ? "." : root) + "/tests/support/guacd/" + build + ".args";
  const std::optional<guacamole::Instruction> args = guacamole::Parse(vosk::Trim(ReadText(path)));
  if (!args || args->size() < 2 || args->front() != "args") {
    throw std::runtime_error("Cannot read " + path);
  }
  return guacamole::ParameterNames(*args);
}

void SetGatewaySetting(const std::string& key, const std::string& value) {
  FileUtils::FileSetKeyValue(TUNVEX_ETC "/remotedesktop/voskremotedesktop.conf", key.c_str(),
                             value.c_str(), "%s=\"%s\"\n");
}

void ReplaceMarkTool() {
  // Fails if the directory exists, so a second call in the same test throws.
  Shell("mkdir /run/marks");
  WriteText("/run/mark-info", "12\n66825\n66832\n");
  // -m creates the file named by the fourth argument and prints the same marks for any signature,
  // and -d removes it. Other calls do nothing and succeed.
  ReplaceProgram(kPackageTool, R"sh(
    case $2 in
      -m) : >"/run/marks/$4" && cat /run/mark-info ;;
      -d) rm -f "/run/marks/$4" ;;
    esac)sh");
}

Gateway::Gateway(bool held)
    : Daemon(kRemoteDesktopSocket,
             held ? WithPreloaded("hold-answer.so", "voskremotedesktopd") : "voskremotedesktopd") {}

}  // namespace VOSK::Tunvex::test
