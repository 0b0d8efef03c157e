/*
 * Asks the package tool for the marks of one user's session, puts them on its two sockets and
 * later compares them with what the kernel holds. GetMarkInfo has to succeed first, since it fills
 * in the socket option and both marks that the other methods use.
 */
#include "remotedesktop/remotedesktop_tc.h"

#include <sys/socket.h>

#include <cstdlib>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "remotedesktop/conn_info.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

// The copy gives strtol its terminating null. Text after the digits is ignored, so "12 x" gives
// 12, and a line without a leading number gives 0.
int LeadingNumber(std::string_view line) {
  return static_cast<int>(strtol(std::string(line).c_str(), nullptr, 10));
}

void SetMark(int fd, int option, int mark, const char* failure) {
  if (setsockopt(fd, SOL_SOCKET, option, &mark, sizeof mark) != 0) {
    throw RemoteDesktopException(failure);
  }
}

int GetMark(int fd, int option, const char* failure) {
  int mark = 0;
  socklen_t size = sizeof mark;
  if (getsockopt(fd, SOL_SOCKET, option, &mark, &size) != 0) throw RemoteDesktopException(failure);
  return mark;
}

}  // namespace

void RemoteDesktopTC::GetMarkInfo(const std::string& user, const std::string& sid,
                                  const std::string& hostname, int port) {
  const std::string signature = RemoteDesktopSignature{sid, hostname, port}.ToString();
  const auto output = ReadProgram(kPackageToolLimit, kPackageTool, "-t", "-m", user, signature,
                                  kRemoteDesktopService);
  if (!output) throw RemoteDesktopException("Can not execute tool to read mark info!");
  // The lines are views into `output`, which must outlive them.
  const std::vector<std::string_view> lines = vosk::SplitLines(output->text);
  // Checked before the fields are assigned, so that short output leaves them unchanged. Lines
  // after the third are ignored.
  if (lines.size() < 3) throw RemoteDesktopException("The tool gave no mark info!");
  sockopt = LeadingNumber(lines[0]);
  upload_mark = LeadingNumber(lines[1]);
  download_mark = LeadingNumber(lines[2]);
}

void RemoteDesktopTC::MarkUploadMark(int guacd_fd) const {
  SetMark(guacd_fd, sockopt, upload_mark, "Mark upload mark failed!");
}

void RemoteDesktopTC::MarkDownloadMark(int websocket_fd) const {
  SetMark(websocket_fd, sockopt, download_mark, "Mark download mark failed!");
}

// Both marks are read before either is compared, so a socket that cannot be read throws, and false
// is kept for a real difference.
bool RemoteDesktopTC::CheckSocketMark(int guacd_fd, int websocket_fd) const {
  const int upload = GetMark(guacd_fd, sockopt, "Get upload mark failed.");
  const int download = GetMark(websocket_fd, sockopt, "Get download mark failed.");
  if (upload == upload_mark && download == download_mark) return true;
  TUNVEX_ERROR("Upload/Download mark check error.");
  return false;
}

}  // namespace VOSK::Tunvex
