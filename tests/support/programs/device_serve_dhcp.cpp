// Has the sandbox device's DHCP server serve /24 networks: INTERFACE FIRST LAST ROUTER ...

#include "platform/net/dhcp_server.h"

int main(int argc, char** argv) {
  const vosk::net::DhcpServer server;
  for (int i = 1; i + 3 < argc; i += 4) {
    server.Set(argv[i], {.enabled = true,
                         .range_start = argv[i + 1],
                         .range_end = argv[i + 2],
                         .prefix_length = 24,
                         .router = argv[i + 3],
                         .dns = "192.0.2.1",
                         .lease_time = 86400});
  }
  server.Reload();
}
