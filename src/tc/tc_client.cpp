/*
 * Fills a request packet, exchanges it with the daemon over kTcSocket, and throws both for a
 * connection that closed and for a negative result, so that a caller which gets an answer back
 * knows that the request was carried out.
 */
#include "tc/tc_client.h"

#include "include/exception.h"
#include "include/paths.h"
#include "utils/socket_client.h"

namespace VOSK::Tunvex {

TCPacket MakeTcRequest(PacketCommand command, const std::string& user, const std::string& address,
                       const std::string& service, const std::string& interface) {
  TCPacket request;
  request.command = command;
  TCPacket::SetText(request.name, user);
  TCPacket::SetText(request.ip, address);
  TCPacket::SetText(request.type, service);
  TCPacket::SetText(request.iface, interface);
  return request;
}

TCPacket AskTcServer(const TCPacket& request, const char* failure) {
  TCPacket answer = ExchangePacket(kTcSocket, request);
  // Tested before the result, which is no verdict of the daemon's when the connection ended
  // instead.
  if (answer.command == SOCKET_DATA_EOF) throw TunvexException("Server close socket improperly");
  if (answer.result < 0) throw TunvexException(failure);
  return answer;
}

}  // namespace VOSK::Tunvex
