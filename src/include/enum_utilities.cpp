#include "include/enum_utilities.h"

#include <mutex>

#include "include/log.h"

namespace {

template <class T>
struct Named {
  T value;
  const char* name;
};

constexpr Named<TUNVEX_VPN_TYPE> kServices[] = {
    {TUNVEX_VPN_ALL, "all"},
    {TUNVEX_VPN_L2TP, "tunvex-l2tp"},
    {TUNVEX_VPN_OPENVPN, "tunvex-openvpn"},
    {TUNVEX_VPN_PPTP, "tunvex-pptp"},
    {TUNVEX_VPN_SSL, "tunvex-ssl"},
    {TUNVEX_VPN_SSTP, "tunvex-sstp"},
    {TUNVEX_VPN_WEBPORTAL, "web-portal"},
    {TUNVEX_VPN_S2S, "tunvex-s2s"},
    {TUNVEX_VPN_RDP, "tunvex-rdp"},
    {TUNVEX_VPN_UNKNOWN, "unknown"},
};

constexpr Named<TUNVEX_AUTHENTICATION_TYPE> kDigests[] = {
    {TUNVEX_AUTH_MD5, "MD5"},
    {TUNVEX_AUTH_RSA_MD5, "RSA-MD5"},
    {TUNVEX_AUTH_SHA, "SHA"},
    {TUNVEX_AUTH_RSA_SHA, "RSA-SHA"},
    {TUNVEX_AUTH_SHA1, "SHA1"},
    {TUNVEX_AUTH_RSA_SHA1, "RSA-SHA1"},
    {TUNVEX_AUTH_DSA_SHA, "DSA-SHA"},
    {TUNVEX_AUTH_DSA_SHA1_OLD, "DSA-SHA1-old"},
    {TUNVEX_AUTH_MDC2, "MDC2"},
    {TUNVEX_AUTH_RSA_MDC2, "RSA-MDC2"},
    {TUNVEX_AUTH_DSA_SHA1, "DSA-SHA1"},
    {TUNVEX_AUTH_RSA_SHA1_2, "RSA-SHA1-2"},
    {TUNVEX_AUTH_DSA, "DSA"},
    {TUNVEX_AUTH_RIPEMD160, "RIPEMD160"},
    {TUNVEX_AUTH_RSA_RIPEMD160, "RSA-RIPEMD160"},
    {TUNVEX_AUTH_MD4, "MD4"},
    {TUNVEX_AUTH_RSA_MD4, "RSA-MD4"},
    {TUNVEX_AUTH_ECDSA_WITH_SHA1, "ecdsa-with-SHA1"},
    {TUNVEX_AUTH_RSA_SHA256, "RSA-SHA256"},
    {TUNVEX_AUTH_RSA_SHA384, "RSA-SHA384"},
    {TUNVEX_AUTH_RSA_SHA512, "RSA-SHA512"},
    {TUNVEX_AUTH_RSA_SHA224, "RSA-SHA224"},
    {TUNVEX_AUTH_SHA256, "SHA256"},
    {TUNVEX_AUTH_SHA384, "SHA384"},
    {TUNVEX_AUTH_SHA512, "SHA512"},
    {TUNVEX_AUTH_SHA224, "SHA224"},
    {TUNVEX_AUTH_WHIRLPOOL, "whirlpool"},
};

constexpr Named<TUNVEX_ENCRYPTION_TYPE> kCiphers[] = {
    {TUNVEX_CIPHER_DES_CBC, "DES-CBC"},
    {TUNVEX_CIPHER_IDEA_CBC, "IDEA-CBC"},
    {TUNVEX_CIPHER_RC2_CBC, "RC2-CBC"},
    {TUNVEX_CIPHER_DES_EDE_CBC, "DES-EDE-CBC"},
    {TUNVEX_CIPHER_DES_EDE3_CBC, "DES-EDE3-CBC"},
    {TUNVEX_CIPHER_DESX_CBC, "DESX-CBC"},
    {TUNVEX_CIPHER_BF_CBC, "BF-CBC"},
    {TUNVEX_CIPHER_RC2_40_CBC, "RC2-40-CBC"},
    {TUNVEX_CIPHER_CAST5_CBC, "CAST5-CBC"},
    {TUNVEX_CIPHER_RC2_64_CBC, "RC2-64-CBC"},
    {TUNVEX_CIPHER_AES_128_CBC, "AES-128-CBC"},
    {TUNVEX_CIPHER_AES_192_CBC, "AES-192-CBC"},
    {TUNVEX_CIPHER_AES_256_CBC, "AES-256-CBC"},
    {TUNVEX_CIPHER_CAMELLIA_128_CBC, "CAMELLIA-128-CBC"},
    {TUNVEX_CIPHER_CAMELLIA_192_CBC, "CAMELLIA-192-CBC"},
    {TUNVEX_CIPHER_CAMELLIA_256_CBC, "CAMELLIA-256-CBC"},
    {TUNVEX_CIPHER_SEED_CBC, "SEED-CBC"},
};

constexpr Named<TUNVEX_OBJECT_TYPE> kObjectKinds[] = {
    {TUNVEX_OBJECT_IPRANGE, "iprange"},
    {TUNVEX_OBJECT_SUBNET, "subnet"},
    {TUNVEX_OBJECT_FQDN, "fqdn"},
};

constexpr Named<TUNVEX_ADMIN_LOG_TYPE> kAdminCategories[] = {
    {TUNVEX_ADMIN_LOG_MISC, "Misc"},
    {TUNVEX_ADMIN_LOG_PRIVILEGE, "Privilege"},
    {TUNVEX_ADMIN_LOG_SPEED_LIMIT, "Speed Limit"},
    {TUNVEX_ADMIN_LOG_BLOCK_LIST, "Block List"},
    {TUNVEX_ADMIN_LOG_SERVICE_CHANGE, "Service Change"},
    {TUNVEX_ADMIN_LOG_OBJECT, "Object"},
    {TUNVEX_ADMIN_LOG_LOG, "Log"},
    {TUNVEX_ADMIN_LOG_CONNECTION, "Connection"},
    {TUNVEX_ADMIN_LOG_UNKNOWN, "Unknown"},
};

constexpr Named<TUNVEX_WP_DOMAIN_TYPE> kDomainKinds[] = {
    {TUNVEX_WP_DOMAIN_MANUAL, "manual"},
    {TUNVEX_WP_DOMAIN_VOSKAR_DDNS, "voskar_ddns"},
};

constexpr Named<TUNVEX_LOG_MSG> kMessages[] = {
    {TUNVEX_MSG_START_SERVICE, "[%s] Start service"},
    {TUNVEX_MSG_STOP_SERVICE, "[%s] Stop service"},
    {TUNVEX_MSG_ALLOW, "Allow"},
    {TUNVEX_MSG_SETTINGS_CHANGED, "[%s] Settings changed: [%s]"},
    {TUNVEX_MSG_CUSTOMIZE, "Customize"},
    {TUNVEX_MSG_PERMISSION_MODIFIED, "Permission modified: [%s]"},
    {TUNVEX_MSG_DENY, "Deny"},
    {TUNVEX_MSG_DNS, "DNS"},
    {TUNVEX_MSG_MANUAL_DNS, "Manual DNS"},
    {TUNVEX_MSG_PRE_SHARED_KEY, "Pre-shared key"},
    {TUNVEX_MSG_MAX_CONNECTIONS, "Maximum connection number"},
    {TUNVEX_MSG_DENY_DUPLICATE_LOGIN, "Disallow duplicate logins"},
    {TUNVEX_MSG_CLIENT_IP_RANGE, "Client IP range"},
    {TUNVEX_MSG_KERNEL_MODE, "Kernel mode"},
    {TUNVEX_MSG_INTERNET_INTERFACE, "Internet interface"},
    {TUNVEX_MSG_SHA2_COMPATIBLE, "SHA2-256 compatible mode (96 bit)"},
    {TUNVEX_MSG_SECURITY_LEVEL, "Security level"},
    {TUNVEX_MSG_AUTHENTICATION, "Authentication"},
    {TUNVEX_MSG_ENCRYPTION, "Encryption"},
    {TUNVEX_MSG_PROTOCOL, "Protocol"},
    {TUNVEX_MSG_PORT, "Port"},
    {TUNVEX_MSG_IPV6_MODE, "IPv6 server mode"},
    {TUNVEX_MSG_IPV6_PREFIX, "IPv6 prefix"},
    {TUNVEX_MSG_COMPRESSION, "Enable compression on the VPN link"},
    {TUNVEX_MSG_DOMAIN_PREFIX, "Domain prefix"},
    {TUNVEX_MSG_DOMAIN_NAME, "Domain name"},
    {TUNVEX_MSG_HTTPS_PORT, "HTTPS port"},
    {TUNVEX_MSG_TO_ENABLED, "[Disabled > Enabled] "},
    {TUNVEX_MSG_TO_DISABLED, "[Enabled > Disabled] "},
    {TUNVEX_MSG_MAX_CLIENTS, "Maximum client number"},
    {TUNVEX_MSG_MTU, "MTU"},
    {TUNVEX_MSG_EXPORT_CONFIG, "[%s] Export Configurations"},
    {TUNVEX_MSG_IMPORT_CONFIG, "[%s] Import Configurations"},
    {TUNVEX_MSG_LAN_ACCESS, "Allow clients to access server's LAN"},
    {TUNVEX_MSG_ADDRESS_BAR, "Allow users to connect to web resources via the address bar"},
    {TUNVEX_MSG_ADDRESS_BAR_USERS,
     "Customized users list to connect to web resources via the address bar"},
    {TUNVEX_MSG_RECONNECT, "Reconnect"},
    {TUNVEX_MSG_SPLIT_TUNNEL, "Split Tunnel"},
    {TUNVEX_MSG_CREATE_TUNNEL, "[%s] Create a tunnel: [%s]"},
    {TUNVEX_MSG_DELETE_TUNNEL, "[%s] Delete a tunnel: [%s]"},
    {TUNVEX_MSG_CLEAR_TRAFFIC_LOG, "Clear traffic related logs"},
    {TUNVEX_MSG_CLEAR_USER_LOG, "Clear user event related logs"},
    {TUNVEX_MSG_CLEAR_ADMIN_LOG, "Clear admin event related logs"},
    {TUNVEX_MSG_MAX_LOG_SIZE, "Change the maximum log size to %s GB"},
    {TUNVEX_MSG_ADD_OBJECT, "Add a new object [%s] for [%s]: [%s]"},
    {TUNVEX_MSG_EDIT_OBJECT, "Edit object [%s]:%s"},
    {TUNVEX_MSG_DELETE_OBJECT, "Delete a object [%s]"},
    {TUNVEX_MSG_ADD_TRAFFIC_POLICY,
     "Add a new traffic policy [%s] for service [%s] with speed limit [%s]"},
    {TUNVEX_MSG_ADD_BLOCK_POLICY, "Add a new block policy [%s] to ip [%s]"},
    {TUNVEX_MSG_EDIT_POLICY, "Edit policy [%s]:%s"},
    {TUNVEX_MSG_DELETE_POLICY, "Delete policy [%s]"},
    {TUNVEX_MSG_ADD_TARGET, "Add target [%s] to policy [%s]"},
    {TUNVEX_MSG_DELETE_TARGET, "Delete target [%s] from policy [%s]"},
    {TUNVEX_MSG_TERMINATE_CONNECTION, "Terminate the [%s] connection of user [%s] from [%s]"},
    {TUNVEX_MSG_TERMINATED_BY_ADMIN, "Connection from [%s] has been terminated by admin"},
    {TUNVEX_MSG_TUNNEL_STATE, "[%s] Tunnel [%s] has been %s %s"},
    {TUNVEX_MSG_TUNNEL_REKEY, "[%s] Tunnel [%s] Rekey is done, Lifetime: %ss, Role: %s"},
    {TUNVEX_MSG_LOGIN_AUTHENTICATION, "Login authentication from [%s] is %s"},
    {TUNVEX_MSG_CONNECTION_FROM_AS, "%s from [%s] as [%s]"},
    {TUNVEX_MSG_CONNECTION_FROM_TO, "%s from [%s] to [%s]"},
    {TUNVEX_MSG_LOGIN_DUPLICATED, "Login duplicated"},
    {TUNVEX_MSG_LOGIN_NO_PRIVILEGE, "Login privilege check failed"},
    {TUNVEX_MSG_MISC, "Misc message: %s"},
};

template <class T, size_t Count>
bool Fill(std::map<std::string, T>& table, const Named<T> (&entries)[Count]) {
  for (const auto& [value, name] : entries) table[name] = value;
  return true;
}

}  // namespace

bool CreateMap(std::map<std::string, TUNVEX_VPN_TYPE>& table) { return Fill(table, kServices); }
bool CreateMap(std::map<std::string, TUNVEX_AUTHENTICATION_TYPE>& table) {
  return Fill(table, kDigests);
}
bool CreateMap(std::map<std::string, TUNVEX_ENCRYPTION_TYPE>& table) {
  return Fill(table, kCiphers);
}
bool CreateMap(std::map<std::string, TUNVEX_OBJECT_TYPE>& table) {
  return Fill(table, kObjectKinds);
}
bool CreateMap(std::map<std::string, TUNVEX_ADMIN_LOG_TYPE>& table) {
  return Fill(table, kAdminCategories);
}
bool CreateMap(std::map<std::string, TUNVEX_WP_DOMAIN_TYPE>& table) {
  return Fill(table, kDomainKinds);
}
bool CreateMap(std::map<std::string, TUNVEX_LOG_MSG>& table) { return Fill(table, kMessages); }

template <class T>
std::map<std::string, T>& EnumMap<T>::enumMap = *new std::map<std::string, T>;

template <class T>
bool EnumMap<T>::blInitialized = false;

template <class T>
const std::map<std::string, T>& EnumMap<T>::Table() {
  static std::once_flag once;
  std::call_once(once, [] { blInitialized = CreateMap(enumMap); });
  return enumMap;
}

template <class T>
const std::string* EnumMap<T>::FindName(T value) {
  for (const auto& entry : Table()) {
    if (entry.second == value) return &entry.first;
  }
  return nullptr;
}

template <class T>
T EnumMap<T>::ToValue(const std::string& name) {
  auto found = Table().find(name);
  if (found == Table().end()) {
    TUNVEX_ERROR("Failed to find key(%s)", name.c_str());
    found = Table().find("unknown");
  }
  return found == Table().end() ? static_cast<T>(-1) : found->second;
}

template <class T>
std::string EnumMap<T>::ToName(T value) {
  const std::string* name = FindName(value);
  return name == nullptr ? "error" : *name;
}

template <class T>
bool EnumMap<T>::HasName(T value) {
  return FindName(value) != nullptr;
}

template class EnumMap<TUNVEX_VPN_TYPE>;
template class EnumMap<TUNVEX_AUTHENTICATION_TYPE>;
template class EnumMap<TUNVEX_ENCRYPTION_TYPE>;
template class EnumMap<TUNVEX_OBJECT_TYPE>;
template class EnumMap<TUNVEX_ADMIN_LOG_TYPE>;
template class EnumMap<TUNVEX_WP_DOMAIN_TYPE>;
template class EnumMap<TUNVEX_LOG_MSG>;
