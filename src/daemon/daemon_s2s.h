#pragma once

#include <map>

namespace VOSK::Tunvex {

// Re-adds the site-to-site tunnels that are enabled but stay down: in the second pass that finds
// one so, and from then on in every other pass, which leaves it time to come up.
class S2sWatchdog {
 public:
  // Throws when the sites cannot be listed, or at the first one that cannot be re-added.
  void Pass();

 private:
  // The sites that are down, and whether the last pass re-added each.
  using SiteRestartList = std::map<int, bool>;

  bool IsDue(int site_id);

  SiteRestartList down_;
};

[[noreturn]] void S2sWatchdogThread();

}  // namespace VOSK::Tunvex
