#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vosk::net {

// The subnets in use on the device: those of its own interfaces, and those that packages have
// registered in /usr/vosk/etc/subnets.conf.
//
// A subnet is any of its addresses, as dotted text, with its prefix length. One that is malformed
// throws std::system_error with EINVAL; any other failure is a std::runtime_error.
class SubnetUtil {
 public:
  // Replaces what was registered under `name`, and checks for no conflict. False when the registry
  // cannot be written.
  [[nodiscard]] bool Register(const std::string& name, const std::string& address,
                              uint8_t prefix_length) const;
  // That nothing was registered under `name` is a success.
  void Unregister(const std::string& name) const;
  // The interfaces and registrations whose subnets overlap this one.
  std::set<std::string> GetConflictNames(const std::string& address, uint8_t prefix_length) const;
};

}  // namespace vosk::net
