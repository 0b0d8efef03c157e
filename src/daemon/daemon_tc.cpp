#include "daemon/daemon_tc.h"

#include "include/exception.h"
#include "include/paths.h"
#include "platform/core/process.h"
#include "remotedesktop/conn_info.h"

namespace VOSK::Tunvex {
namespace {

// A remote-desktop session's key begins with the id of a web login, which is a secret.
std::string ForLog(TCPacket packet) {
  if (TCPacket::GetText(packet.type) == kRemoteDesktopService) {
    const std::string key = TCPacket::GetText(packet.ip);
    TCPacket::SetText(packet.ip, key.substr(RemoteDesktopSignature::Parse(key).sid.size()));
  }
  return packet.ToString();
}

void Answer(int client, int result) {
  TCPacket answer;
  answer.command = TC_ACTION_RESULT;
  answer.result = result;
  PacketFormat::WriteToSock(client, answer);
}

}  // namespace

// The socket comes first, so that the boot sees the daemon listen while the tables load: that
// waits for the database, up to its busy time-out, and a request asked meanwhile waits as long.
void TcServerThread() {
  TcServer server;
  if (!server.Listen(kTcSocket)) return;
  try {
    server.Load();
  } catch (const std::exception& error) {
    // The daemon's other servers are of use without this one. Its clients waiting meanwhile are
    // told at once, by the socket's close.
    TUNVEX_ERROR("Failed to start traffic control: %s", error.what());
    return;
  }
  TUNVEX_LOG(LOG_DEBUG, "==========Start TC Deamon=========");
  server.Serve();
}

void TcServer::Load() {
  tc_.emplace();
  sampler_.emplace(*tc_);
}

bool TcServer::Handle(int client, const TCPacket& request) {
  if (request.command < TC_SAMPLING || request.command > TC_REBUILD_BLOCK_ADDRESS) return false;
  // Each program that a request runs is one of the firewall's or traffic control's: once one hangs,
  // the next would too, and the request is better failed at once.
  const vosk::ProgramRequest programs;
  if (request.command == TC_SAMPLING) {
    sampler_->Sample();
    Answer(client, 0);
    return true;
  }
  TUNVEX_LOG(LOG_DEBUG, "%s", ForLog(request).c_str());
  if (request.command == TC_GET_USER_MARK) {
    ServeMarks(client, request);
  } else {
    const char* done = Change(request);
    TUNVEX_LOG(LOG_DEBUG, "%s Done!", done);
    Answer(client, 0);
  }
  return true;
}

// Gives the command's name.
const char* TcServer::Change(const TCPacket& request) {
  const std::string user = TCPacket::GetText(request.name);
  const std::string address = TCPacket::GetText(request.ip);
  const std::string service = TCPacket::GetText(request.type);
  switch (request.command) {
    case TC_ADD_USER:
      tc_->AddUser(user, address, service, TCPacket::GetText(request.iface));
      return "TC_ADD_USER";
    case TC_DEL_USER:
      tc_->DelUser(user, address, service);
      return "TC_DEL_USER";
    case TC_REBUILD_TC_RULE:
      tc_->RebuildTCRule();
      return "TC_REBUILD_TC_RULE";
    default:
      tc_->RebuildBlockedAddressRule();
      return "TC_REBUILD_BLOCK_ADDRESS";
  }
}

void TcServer::ServeMarks(int client, const TCPacket& request) {
  TCPacket answer = request;
  tc_->GetUserMarkAndAddTCRule(TCPacket::GetText(request.name), TCPacket::GetText(request.ip),
                               TCPacket::GetText(request.type), answer.upload_mark,
                               answer.download_mark);
  TUNVEX_LOG(LOG_DEBUG, "SendPack Back:");
  TUNVEX_LOG(LOG_DEBUG, "%s", ForLog(answer).c_str());
  PacketFormat::WriteToSock(client, answer);
  TUNVEX_LOG(LOG_DEBUG, "TC_GET_USER_MARK Done!");
}

void TcServer::HandleError(int client, const TCPacket& request, const char* reason) {
  TUNVEX_ERROR("tunvex daemon receive pack: %s", ForLog(request).c_str());
  TUNVEX_ERROR("tunvex daemon error result: %s", reason);
  try {
    Answer(client, -1);
  } catch (const TunvexException&) {
    TUNVEX_ERROR("Cannot sent result back to domain client");
  }
}

}  // namespace VOSK::Tunvex
