#pragma once

namespace VOSK::Tunvex {

// Serves the hook socket, on which the device's network scripts report a new default gateway or a
// new address. L2TP and the site-to-site tunnels follow; no request is answered.
void HookServerThread();

}  // namespace VOSK::Tunvex
