#pragma once

#include <cstdint>
#include <map>
#include <string>

// The fields of a range file's "dhcp-range" line.
struct _tag_VOSK_DHCPD_CONF {
  char tag[20];
  char range_start[20];
  char range_end[20];
  int lease_time;  // seconds; -1 when the line gives none
};

namespace vosk::net {

// The device's DHCP server, dnsmasq. Each operation throws std::runtime_error when it fails.
//
// The settings of all interfaces are kept in /etc/dhcpd/interfaces.conf. Each one that is enabled
// also has a range file for dnsmasq, /etc/dhcpd/dhcpd-NAME-NAME0.conf.
class DhcpServer {
 public:
  // Addresses are dotted text. An empty `dns` hands out no name server.
  struct Conf4 {
    bool enabled = false;
    std::string range_start;
    std::string range_end;
    int prefix_length = 0;
    std::string router;
    std::string dns;
    uint32_t lease_time = 0;  // seconds
  };

  std::map<std::string, Conf4> List4() const;
  // These two take effect at the next Reload.
  void Set(const std::string& interface, const Conf4& conf) const;
  void Delete(const std::string& interface) const;
  // Returns once the server is serving the present settings and static hosts.
  void Reload() const;
};

}  // namespace vosk::net
