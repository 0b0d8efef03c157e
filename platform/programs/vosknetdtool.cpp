#include <cstdio>
#include <cstdlib>

#include "platform/base/text.h"
#include "platform/net/interface.h"

// Prints the device's uplinks on one line, with commas between them, whether they are up or not.
int main(int argc, char** argv) {
  const std::vector<std::string> request = {"--get-interface-by-class", "-4", "wan"};
  if (argc < 1 || std::vector<std::string>(argv + 1, argv + argc) != request) {
    fprintf(stderr, "Usage: vosknetdtool %s\n", vosk::Join(request, " ").c_str());
    return EXIT_FAILURE;
  }
  std::vector<std::string> names;
  for (const VKLIB_NET_ROLE role : {VKLIB_NET_ROLE::kWan, VKLIB_NET_ROLE::kPppoe}) {
    for (const auto& uplink : vosk::net::InterfacesWithRole(role)) names.emplace_back(uplink.name);
  }
  printf("%s\n", vosk::Join(names, ",").c_str());
  return EXIT_SUCCESS;
}
