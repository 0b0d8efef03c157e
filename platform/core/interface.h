#pragma once

#include <net/if.h>

#include "platform/core/strings.h"

// The device's own network interfaces: those that /usr/vosk/etc/network.conf gives a role. The
// package's bridges and tunnels have none, and so are never listed.

enum class VKLIB_NET_ROLE { kLan, kWan, kPppoe };

// Kinds of list.
inline constexpr int VKLIB_NET_WIRED = 3;  // LAN and WAN
inline constexpr int VKLIB_NET_ALL = 8;    // PPPoE links too

struct VKLIB_NET_INTERFACE {
  char name[IFNAMSIZ];
  char label[64];
  VKLIB_NET_ROLE role;
  int number;  // a WAN's port, or a PPPoE link's service id
};

// Fills `list` in the order of the settings file. The number of entries, or a negative number.
int VKLIBNetGetInterfaceInfo(VKLIB_NET_INTERFACE* list, int capacity, int kind);

// These two take any interface, with a role or without.

// Non-zero when the interface exists and is switched on.
int VKLIBNetIfUp(const char* name);
// Appends the bridge's members, and answers their number. Negative for what is no bridge.
int VKLIBNetBridgeSlaveEnum(const char* bridge, VKLIBSZLIST** members);
