#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Application privileges. Nothing is granted by default. The rules are the lines of
// /usr/vosk/etc/app_privileges:
//
//   APPLICATION user|group ID ADDRESS...
//
// The address 0.0.0.0 stands for any client.

inline constexpr uint32_t VKLIB_APP_PRIV_USER = 0;
inline constexpr uint32_t VKLIB_APP_PRIV_GROUP = 1;
inline constexpr char VKLIB_APP_PRIV_ANY_ADDRESS[] = "0.0.0.0";

struct VKLIB_APP_PRIV_RULE {
  uint32_t kind = VKLIB_APP_PRIV_USER;
  uint32_t id = 0;
  std::string application;
  std::vector<std::string> addresses;
};

// 1 when a rule lets the user, or one of its groups, use the application from `address`. Asked
// with 0.0.0.0, only a rule for any client counts.
int VKLIBAppPrivUserHas(const char* user, const char* application, const char* address);

// Stores each rule in place of the one for the same account and application, all or none. A rule
// without addresses revokes. Negative on failure.
int VKLIBAppPrivRuleSet(const std::vector<VKLIB_APP_PRIV_RULE>& rules);
