// The sandbox device's syslog: whole messages, one a line. Returns once /dev/log is bound.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/base/file.h"

int main(int argc, char** argv) {
  const sockaddr_un address{AF_UNIX, "/dev/log"};
  const int messages = socket(AF_UNIX, SOCK_DGRAM, 0);
  // A wrong number of arguments gives -1 and so takes the same way out as a file that cannot be
  // opened.
  const int log = argc == 2 ? open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644) : -1;
  // daemon comes last: the parent exits only once the socket is bound and open to every user, so
  // the caller can log straight away.
  if (log < 0 || bind(messages, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(address.sun_path, 0666) != 0 || daemon(0, 0) != 0) {
    perror("device-syslogd");
    return 1;
  }
  // Each recv takes one datagram, hence one message; anything beyond 16384 bytes of it is cut off.
  for (char message[16384];;) {
    const ssize_t length = recv(messages, message, sizeof message, 0);
    if (length > 0 && !vosk::WriteAll(log, std::string(message, length) + "\n")) return 1;
  }
}
