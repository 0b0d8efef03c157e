#include "platform/net/subnet_util.h"

#include <system_error>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/line_file.h"
#include "platform/net/interface.h"

namespace vosk::net {
namespace {

constexpr char kRegistryFile[] = "/usr/vosk/etc/subnets.conf";

struct Subnet {
  uint32_t address;
  uint32_t mask;

  // Two subnets overlap only when the larger holds the smaller.
  bool Overlaps(const Subnet& other) const {
    return ((address ^ other.address) & mask & other.mask) == 0;
  }
};

std::optional<Subnet> ParseSubnet(const std::string& address, const std::string& netmask) {
  const std::optional<uint32_t> number = ParseIPv4(address);
  const std::optional<uint32_t> mask = ParseIPv4(netmask);
  if (!number || !mask) return std::nullopt;
  return Subnet{*number, *mask};
}

Subnet RequireSubnet(const std::string& address, uint8_t prefix_length) {
  const std::optional<uint32_t> number = ParseIPv4(address);
  if (!number || prefix_length > 32) throw std::system_error(EINVAL, std::generic_category());
  return {*number, PrefixMask(prefix_length)};
}

LineFile LoadRegistry() {
  std::optional<LineFile> registry = LineFile::LoadOrEmpty(kRegistryFile);
  if (!registry) throw std::runtime_error("Cannot read the subnet registry");
  return std::move(*registry);
}

}  // namespace

bool SubnetUtil::Register(const std::string& name, const std::string& address,
                          uint8_t prefix_length) const {
  const Subnet subnet = RequireSubnet(address, prefix_length);
  const UniqueFd lock = LockDirectoryOf(kRegistryFile);
  LineFile registry = LoadRegistry();
  registry.SetSection(name, {{"network", FormatIPv4(subnet.address & subnet.mask)},
                             {"netmask", FormatIPv4(subnet.mask)}});
  return lock && registry.Save(kRegistryFile);
}

void SubnetUtil::Unregister(const std::string& name) const {
  const UniqueFd lock = LockDirectoryOf(kRegistryFile);
  LineFile registry = LoadRegistry();
  registry.RemoveSection(name);
  if (!lock || !registry.Save(kRegistryFile)) {
    throw std::runtime_error("Cannot write the subnet registry");
  }
}

std::set<std::string> SubnetUtil::GetConflictNames(const std::string& address,
                                                   uint8_t prefix_length) const {
  const Subnet wanted = RequireSubnet(address, prefix_length);
  std::set<std::string> names;
  const auto compare = [&](const std::string& name, const std::optional<Subnet>& subnet) {
    if (subnet && subnet->Overlaps(wanted)) names.insert(name);
  };

  for (const VKLIB_NET_INTERFACE& interface : RequireInterfaces()) {
    if (VOSK_NET_IF_INFO info{}; VOSKNetIFGetInfo(interface.name, &info) == 0) {
      compare(interface.name, ParseSubnet(info.ip, info.mask));
    }
  }
  const LineFile registry = LoadRegistry();
  for (const std::string& name : registry.Sections()) {
    compare(name, ParseSubnet(registry.Get(name, "network").value_or(""),
                              registry.Get(name, "netmask").value_or("")));
  }
  return names;
}

}  // namespace vosk::net
