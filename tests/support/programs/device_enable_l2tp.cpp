// Switches the sandbox device's L2TP service on with the given key, as a web-API handler would, and
// prints the address that the server has then.

#include <cstdio>

#include "vpn/l2tp_server.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  VOSK::Tunvex::L2TPServer server;
  server.enable = true;
  server.psk = argv[1];
  server.SaveConfig();
  server.Restart();
  puts(server.server_ip.c_str());
}
