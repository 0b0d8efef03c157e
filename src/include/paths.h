#pragma once

// Roots for the constants that name the package's files: TUNVEX_ETC "/l2tp/xl2tpd.conf".
#define TUNVEX_ETC "/var/packages/TunvexServer/etc"
#define TUNVEX_TARGET "/var/packages/TunvexServer/target"
#define TUNVEX_SCRIPTS TUNVEX_TARGET "/scripts"
#define TUNVEX_RUN TUNVEX_TARGET "/var/run"

// The files that more than one component knows. The others are named where they are used.
namespace VOSK::Tunvex {

inline constexpr char kSettingsFile[] = TUNVEX_ETC "/vosktunvex.conf";
inline constexpr char kSettingsLock[] = "/tmp/vosktunvex.conf.lock";
inline constexpr char kRemoteDesktopSettings[] = TUNVEX_ETC "/remotedesktop/voskremotedesktop.conf";
inline constexpr char kDatabaseFile[] = TUNVEX_ETC "/db/vosktunvex.db";
inline constexpr char kIppoolScript[] = TUNVEX_SCRIPTS "/ippool.sh";
inline constexpr char kPackageTool[] = TUNVEX_TARGET "/tool/vosktunvextool";

inline constexpr char kDhcpSocket[] = TUNVEX_RUN "/tunvexd-dhcp.sock";
inline constexpr char kTcSocket[] = TUNVEX_RUN "/tunvexd-tc.sock";
inline constexpr char kHookSocket[] = TUNVEX_RUN "/tunvexd-hook.sock";
inline constexpr char kRemoteDesktopSocket[] = TUNVEX_RUN "/remotedesktopd.sock";

inline constexpr char kDhcpStaticHostsFile[] = "/etc/dhcpd/dhcpdStatic.ori";

}  // namespace VOSK::Tunvex
