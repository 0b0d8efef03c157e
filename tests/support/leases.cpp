#include "support/leases.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "utils/dhcp_utils.h"
#include "utils/utils.h"

namespace VOSK::Tunvex::test {
namespace {

bool IsLeased(const std::string& address) {
  return vosk::Contains(ReadText("/etc/dhcpd/dhcpd.conf.leases"), " " + address + " ");
}

}  // namespace

std::string RequestAddress(TUNVEX_VPN_TYPE type, TUNVEX_DHCP_PACKET_TYPE kind) {
  unsigned address = 0;
  DHCPUtils::SendDhcpRequest(type, address, kind);
  return vosk::FormatIPv4(ntohl(address));
}

void ReleaseAddress(const std::string& address, TUNVEX_VPN_TYPE type) {
  DHCPUtils::SendDhcpRelease(type, inet_addr(address.c_str()));
}

bool BecomesLeased(const std::string& address) {
  return Eventually([&] { return IsLeased(address); });
}

// The file is empty for a moment whenever it is rewritten, so the log must agree.
bool BecomesFree(const std::string& address) {
  const std::string released = "grep -q 'DHCPRELEASE(.*) " + address + " ' /var/log/messages";
  return Eventually([&] { return Succeeds(released) && !IsLeased(address); });
}

Lines RecordedAddresses() {
  Json::Value leases;
  Utils::ReadJsonDataFromFile(kDaemonLeaseFile, leases);
  return leases.getMemberNames();
}

void AddPppLink(const std::string& name, const std::string& local, const std::string& client) {
  Shell(
      vosk::Format("ip tuntap add %1$s mode tun; ip link set %1$s up;"
                   "ip address add %2$s peer %3$s dev %1$s",
                   name.c_str(), local.c_str(), client.c_str()));
}

// The inner shell takes the words after its script as $0 and parameters. It ignores them, but they
// show in its command line.
FakePppd::FakePppd(const std::string& local, const std::string& client)
    : Process("exec sh -c 'while sleep 1; do :; done' pppd nodetach " + local + ":" + client +
              " auth file options") {
  const std::string arguments = "/proc/" + std::to_string(Pid()) + "/cmdline";
  // The kernel separates arguments with zero bytes, so this matches only the finished inner
  // command, not the outer shell's single string. The length is given because a plain literal
  // would end at its first zero byte.
  const std::string_view word("\0auth\0", 6);
  if (!Eventually([&] { return vosk::Contains(ReadText(arguments), word); })) {
    throw std::runtime_error("The stand-in for pppd did not start");
  }
}

}  // namespace VOSK::Tunvex::test
