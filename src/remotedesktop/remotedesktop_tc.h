#pragma once

#include <string>

namespace VOSK::Tunvex {

// The marks by which traffic control knows a session's two sockets. Failures are thrown as
// RemoteDesktopException.
class RemoteDesktopTC {
 public:
  virtual ~RemoteDesktopTC() = default;

  // Asks the package tool, which waits for the daemon. A session without marks is given new ones.
  void GetMarkInfo(const std::string& user, const std::string& sid, const std::string& hostname,
                   int port);
  void MarkUploadMark(int guacd_fd) const;
  void MarkDownloadMark(int websocket_fd) const;
  bool CheckSocketMark(int guacd_fd, int websocket_fd) const;

  int sockopt = 0;  // at level SOL_SOCKET
  int download_mark = 0;
  int upload_mark = 0;
};

}  // namespace VOSK::Tunvex
