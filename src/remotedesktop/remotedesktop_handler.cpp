#include "remotedesktop/remotedesktop_handler.h"

#include "include/exception.h"
#include "include/log.h"
#include "include/paths.h"
#include "remotedesktop/remotedesktop.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex {
namespace {

RdpPacket Request(PacketCommand command) {
  RdpPacket request;
  request.command = command;
  return request;
}

void EndSessions(const RdpPacket& request) {
  if (!RemoteDesktop().enable) return;
  try {
    SendPacket(kRemoteDesktopSocket, request);
  } catch (const TunvexException& error) {
    TUNVEX_THROW(TunvexException(error), "DelUser Error [%s]", error.what());
  }
}

}  // namespace

void RemoteDesktopHandler::SendKickConnection(const std::string& signature,
                                              const std::string& user) {
  RdpPacket request = Request(RDP_KICK_CONNECTION);
  request.signature = signature;
  request.username = user;
  EndSessions(request);
}

void RemoteDesktopHandler::SendUserLogout(const std::string& session_id) {
  RdpPacket request = Request(RDP_USER_LOGOUT);
  request.session_id = session_id;
  EndSessions(request);
}

int RemoteDesktopHandler::RdpMarkCheckCommand() {
  if (!RemoteDesktop().enable) return 1;
  try {
    const RdpPacket answer = ExchangePacket(kRemoteDesktopSocket, Request(RDP_MARK_CHECK));
    if (answer.command == SOCKET_DATA_EOF) throw TunvexException("Server close socket improperly");
    return static_cast<int>(answer.mark);
  } catch (const TunvexException& error) {
    TUNVEX_THROW(TunvexException(error), "Get RDP Mark Fail [%s]", error.what());
  }
}

void RemoteDesktopHandler::RdpRebuildMarkCommand() {
  if (!RemoteDesktop().enable) return;
  AsBaseException([] { SendPacket(kRemoteDesktopSocket, Request(RDP_REBUILD_MARK)); });
  TUNVEX_LOG(LOG_DEBUG, "Rebuild RDP Mark Success");
}

}  // namespace VOSK::Tunvex
