#pragma once

// Roots for the constants that name the package's files: TUNVEX_ETC "/l2tp/xl2tpd.conf".
#define TUNVEX_ETC "/var/packages/TunvexServer/etc"
#define TUNVEX_TARGET "/var/packages/TunvexServer/target"
#define TUNVEX_SCRIPTS TUNVEX_TARGET "/scripts"
#define TUNVEX_RUN TUNVEX_TARGET "/var/run"
// Root's alone: only root can make an entry in /run, and this directory lets nobody else in, so no
// other user can hold, plant or race what lies there. It goes with a boot, like what it holds.
#define TUNVEX_PRIVATE_RUN "/run/vosktunvex"
// guacd's own, which the installation makes for the account that it runs as.
#define TUNVEX_GUACD_FILES "/var/lib/tunvex-guacd"

// The files that more than one component knows. The others are named where they are used.
namespace VOSK::Tunvex {

inline constexpr char kSettingsFile[] = TUNVEX_ETC "/vosktunvex.conf";
inline constexpr char kRemoteDesktopSettings[] = TUNVEX_ETC "/remotedesktop/voskremotedesktop.conf";
inline constexpr char kDatabaseFile[] = TUNVEX_ETC "/db/vosktunvex.db";
inline constexpr char kIppoolScript[] = TUNVEX_SCRIPTS "/ippool.sh";
inline constexpr char kPackageTool[] = TUNVEX_TARGET "/tool/vosktunvextool";

inline constexpr char kDhcpSocket[] = TUNVEX_RUN "/tunvexd-dhcp.sock";
inline constexpr char kTcSocket[] = TUNVEX_RUN "/tunvexd-tc.sock";
inline constexpr char kHookSocket[] = TUNVEX_RUN "/tunvexd-hook.sock";
inline constexpr char kRemoteDesktopSocket[] = TUNVEX_RUN "/remotedesktopd.sock";
inline constexpr char kGuacdDrives[] = TUNVEX_GUACD_FILES "/drives";
inline constexpr char kGuacdRecordings[] = TUNVEX_GUACD_FILES "/recordings";

inline constexpr char kDhcpStaticHostsFile[] = "/etc/dhcpd/dhcpdStatic.ori";

// The lock files that root's writers share, one for each file or service that they guard.
inline constexpr char kPrivateRunDirectory[] = TUNVEX_PRIVATE_RUN;
inline constexpr char kSettingsLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.conf.lock";
inline constexpr char kObjectsLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.obj.conf.lock";
inline constexpr char kSitesLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.ipsec.conf.lock";
inline constexpr char kL2tpLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.l2tp.conf.lock";
inline constexpr char kPptpLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.pptp.conf.lock";
inline constexpr char kOpenVpnLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.ovpn.conf.lock";
inline constexpr char kSslVpnLock[] = TUNVEX_PRIVATE_RUN "/vosktunvex.sslvpn.conf.lock";
inline constexpr char kTcLock[] = TUNVEX_PRIVATE_RUN "/lock_vpn_tc";

}  // namespace VOSK::Tunvex
