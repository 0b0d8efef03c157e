#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "support/device.h"

// The remote-desktop gateway on a sandbox device.
namespace VOSK::Tunvex::test {

// Adds a web login.
void LogIn(const std::string& user, const std::string& sid, const std::string& from = "127.0.0.1");

// Stores the user's connections, an object by id. Each "password" is encrypted on the way.
void SaveConnections(const std::string& user, Json::Value connections);

// The parameter names that guacd 1.6.0 lists in its "args", for a build of support/guacd/.
std::vector<std::string> GuacdNames(const std::string& build);

void SetGatewaySetting(const std::string& key, const std::string& value);

// Puts a script in the package tool's place that hands out marks without the daemon. A signature
// that holds marks has a file in /run/marks; they are the three lines of /run/mark-info.
void ReplaceMarkTool();

class Gateway : public Daemon {
 public:
  // A held gateway sends the answer to a websocket's upgrade and then waits, while /run/answered
  // stays, if /run/hold-answer was there: see support/preload/hold_answer.cpp.
  explicit Gateway(bool held = false);
};

}  // namespace VOSK::Tunvex::test
