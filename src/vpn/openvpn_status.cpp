#include "vpn/openvpn_status.h"

#include "platform/base/text.h"

namespace VOSK::Tunvex {
namespace {

bool AddClient(std::string_view line, OpenvpnClients& clients) {
  const size_t open = line.find('(');
  const size_t close = line.find(')', open);
  if (close == std::string_view::npos || close + 2 >= line.size()) return false;

  const std::string_view head = line.substr(0, open);
  const std::string_view real_address = head.substr(head.rfind(',') + 1);
  const std::string_view tail = line.substr(close + 2);
  int port = 0;
  std::from_chars(line.data() + open + 1, line.data() + close, port);
  clients[std::string(tail.substr(0, tail.find(','))).append(",").append(real_address)] = port;
  return true;
}

}  // namespace

bool ParseOpenvpnStatus(std::string_view status, OpenvpnClients& clients) {
  bool in_list = false;
  for (const std::string_view line : vosk::SplitLines(status)) {
    if (vosk::Contains(line, "HEADER,CLIENT_LIST")) {
      in_list = true;
    } else if (vosk::Contains(line, "HEADER,ROUTING_TABLE") ||
               (in_list && !AddClient(vosk::Trim(line), clients))) {
      break;
    }
  }
  return in_list;
}

}  // namespace VOSK::Tunvex
