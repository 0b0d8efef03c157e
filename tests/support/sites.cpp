/*
 * Turns a child process into the second end of a site-to-site tunnel and has it import what the
 * device exported.
 */
#include "support/sites.h"

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "utils/json.h"

namespace VOSK::Tunvex::test {

void BecomePeer() {
  const vosk::UniqueFd network(open("/run/netns/wan", O_RDONLY | O_CLOEXEC));
  // The new mount namespace has to exist before the mounts below, and rprivate keeps them from
  // spreading back to the device. The empty tmpfs mounts hide the device's pluto directory and
  // settings from the peer.
  if (setns(network.Get(), CLONE_NEWNET) != 0 || unshare(CLONE_NEWNS) != 0) {
    throw std::runtime_error("cannot move to the other host");
  }
  Shell(
      "mount --make-rprivate / && mkdir -p /run/pluto && mount -t tmpfs peer /run/pluto && "
      "mount -t tmpfs peer " TUNVEX_ETC " && " TUNVEX_SCRIPTS "/postinst.sh");
}

void ConnectPeer(int id, const std::function<void(IPsecSite&)>& change) {
  std::string name;
  std::string path;
  IPsecServer().GenExportFile(id, name, path);
  const Json::Value exported = ParseJson(ReadText(path)).value();
  // The export is parsed before this, while still on the device, and only the child changes its
  // namespaces. A failed ASSERT_TRUE returns from this function alone, so the calling test goes
  // on.
  ASSERT_TRUE(InProcesses(1, [&](int) {
    BecomePeer();
    IPsecSite site = IPsecSite::FromJson(exported);
    site.PreProcessForImport();
    site.auto_mode = "start";
    // Runs after auto_mode is set, so a test can override that too.
    change(site);
    IPsecServer().AddTunnel(site);
  }));
}

}  // namespace VOSK::Tunvex::test
