#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/enum_utilities.h"
#include "platform/sdk/user.h"

namespace VOSK::Tunvex {

class Database;
struct Sql;

// An account that a speed-limit or block policy applies to.
struct UserTarget {
  uint32_t type = TUNVEX_UG_USER;
  std::string name;

  bool operator==(const UserTarget&) const = default;
};

// Helpers without state, one source file a topic. Those that can fail and answer no bool throw
// TunvexException.
class Utils {
 public:
  // Addresses (utils_address.cpp). A buffer for an IPv4 address holds at least 16 bytes; a text
  // that is no address throws "Failed to translate ip".

  static void GetMaskingIP(const char* ip, const char* mask, char* out);
  static void GetBroadcastIP(const char* ip, const char* mask, char* out);
  // Counts the one bits, contiguous or not. A text that is no address gives 32.
  static void ConvertNetmaskToCIDRbits(const char* mask, int& bits);
  // 0 gives 255.255.255.255, as 32 does.
  static void ConvertCIDRbitsToNetmask(char* out, int size, int bits);
  // In place, wrapping around.
  static void ManipulateIP(char* ip, int n, IP_TYPE op);
  // The network of `ip`, such as 192.168.1.0/24.
  static std::string GenCIDR(std::string ip, int bits);
  // The prefix of the smallest aligned block that holds both ends.
  static int ConvertIpRangeToCIDRbits(const std::string& begin, const std::string& end);
  static void ULToIP(const unsigned long& value, std::string& out);
  static bool IPToUL(const std::string& ip, unsigned long& value);
  static bool IsIPv4(const std::string& text);
  // Prefixes up to /24 only.
  static bool IsIPv4WithMask(const std::string& text);
  static bool CheckConflictIPWithMask(const std::string& a, const std::string& b);
  static void GenerateRandMac(unsigned char* mac);
  static void GetServerMac(TUNVEX_VPN_TYPE type, unsigned char* mac);
  static std::string MacToString(const unsigned char* mac);

  // Splits the longest beginning of `url` that is a web address (utils_url.cpp).
  static void ParseURL(const std::string& url, std::string& scheme, std::string& host, int& port,
                       std::string& path);

  // The device's interfaces (utils_interface.cpp).

  // Whether the network overlaps that of a wired interface, which `conflict` then names.
  static bool CheckCIDRConflict(std::string ip, std::string mask, std::string& conflict);
  static bool ResolveIP(const std::string& host, std::string& ip);
  static std::set<std::string> GetGatewayList();
  static std::string GetIPv4DefaultIf();
  // Appends the uplinks: "interface_name", "ip", "mask" and "is_default_iface".
  static void EnumInterface(Json::Value& list);
  // The ppp interface that carries `address`, or an empty text.
  static std::string ParserIfconfigPPP(const std::string& address);
  static std::string FindPPPInterface(std::string_view ifconfig_output, std::string_view address);

  // Accounts (utils_account.cpp). The database knows a user or group by an account id, and keeps
  // its last name for the records of accounts that the system has since forgotten. A translation
  // adds or renames the row, so none may run inside a write transaction.

  static void UpdateAccountDb(TUNVEX_UG_TYPE type, unsigned id, const std::string& name);
  static bool LookupAccountDb(TUNVEX_UG_TYPE type, unsigned id, std::string& name);
  static bool LookupAccountDb(TUNVEX_UG_TYPE type, const std::string& name, unsigned& id);
  static void TransAccount(TUNVEX_UG_TYPE type, unsigned id, std::string& name);
  static void TransAccount(TUNVEX_UG_TYPE type, const std::string& name, unsigned& id);
  // Of each user, what the name service says one user at a time for GetUserAndGroupIDs and
  // TransAccount, from one reading of its user and group lists. A user whom the system does not
  // know is left out: its own GetUserAndGroupIDs throws.
  using KnownUsers = std::map<std::string, VOSKUSERIDS>;
  static KnownUsers FindUsers(const std::set<std::string>& users);
  // The users' ids as TransAccount gives them, in one connection.
  static void TransUserAccounts(const KnownUsers& users, std::map<std::string, unsigned>& ids);
  static std::string AIDToName(unsigned aid);
  static unsigned GetDBAccountID(TUNVEX_UG_TYPE type, unsigned id);
  static unsigned GetDBAccountID(TUNVEX_UG_TYPE type, const std::string& name);
  // The system's ids of the user's groups. Throws "Failed to list gids".
  static std::vector<unsigned> GetGroupIDs(const std::string& user);
  // A query of the account ids that stand for a user in statements on `db`: its own, its groups'
  // and that of all users. It fits in any statement however many groups there are, and while the
  // system knows the user, `db` is the only connection used; call it before a Transaction on `db`.
  // Throws "Failed to list gids", and as TransAccount for a user whom nobody knows.
  static Sql SelectUserAccounts(Database& db, const std::string& user);
  // What SelectUserAccounts finds the accounts by: the user's id and its groups' ids. Throws as
  // SelectUserAccounts does.
  static std::pair<unsigned, std::vector<unsigned>> GetUserAndGroupIDs(const std::string& user);
  static Sql SelectUserAccounts(Database& db, unsigned uid);
  static bool IsLocalUser(const std::string& name);
  static void TransFullName(const std::string& name, std::string& out);
  // Reads a text such as "0:alice,1:staff".
  static void TransTargets(const std::string& text, std::vector<UserTarget>& targets);
  // True when the account has expired.
  static bool GetUserStatus(const std::string& name);
  static bool HasPriv(const char* user, TUNVEX_VPN_TYPE type, const char* ip);
  // Greater than 0 for a valid web login from `ip`, whose user is then in `user`.
  static int CheckLoginBySid(const char* sid, const char* ip, char* user, int size);

  // Ports and the system web server (utils_port.cpp). The waits block for up to a minute.

  static constexpr int kHttpsPort = 443;
  // Whether a service can listen on `port`.
  static constexpr bool IsValidPort(int port) { return port >= 1 && port <= UINT16_MAX; }
  enum PortOwner : int { PORT_FREE, PORT_WEB_SERVER, PORT_REVERSE_PROXY, PORT_SSLVPN, PORT_OTHER };
  // A PortOwner.
  static int CheckPortUsed(int port, TUNVEX_PROTOCOL_TYPE protocol);
  static void ReloadWebService();
  static int CheckHttpdReady();
  static int CheckHttpdClose();
  static int EnableHttpd443Redirect();
  static int DisableHttpd443Redirect();

  // The services as a whole (utils_services.cpp). Each loads their settings afresh, and passes on
  // what that throws.

  // Only for the five remote-access services. One that is switched off is left alone.
  static void RestartVPNService(TUNVEX_VPN_TYPE type);
  // Appends. Site-to-site tunnels are never listed.
  static void ListEnableVPNService(std::vector<TUNVEX_VPN_TYPE>& out);
  // Whether a service that is switched on is set to TCP port 443.
  static bool CheckVoskarVPNUse443();
  static void RemoveTCRuleWhenNoVPNServiceEnabled();

  // The rest (utils.cpp).

  // 0 when the API succeeded and `response` has its "data"; otherwise -1.
  static int ExecAPI(Json::Value& response, const std::string& api, int version,
                     const std::string& method, const Json::Value& params = Json::objectValue);
  static void OpenDomainSocket(int& fd, const char* path);
  static void CloseDomainSocket(int& fd);
  static TUNVEX_VPN_TYPE StringToServiceType(const std::string& name);
  // The interface of the service's IP pool.
  static void TypeToInterface(TUNVEX_VPN_TYPE type, std::string& iface);
  static int GetTrafficDataRotateDay();
  // Whether the device's own VPN client is connected over `protocol`.
  static bool IsVPNClientUsing(std::string_view protocol);
  static bool CheckL2TPClient();
  // Between DOMAIN\\user and DOMAIN\user.
  static std::string StripDuplicateEsacpeChar(const std::string& text);
  static std::string DuplicateEsacpeChar(const std::string& text);
  static std::string BlToStr(const bool* flags, size_t count);
  // These two lock the data file itself, so it is rewritten in place. Reading creates a missing
  // file; an empty or damaged one leaves `out` as it was.
  static void ReadJsonDataFromFile(const char* path, Json::Value& out);
  static void WriteJsonDataToFile(const char* path, const Json::Value& value);
  static void DhcpRemoveReserveServerIP(TUNVEX_VPN_TYPE type);
  // After a change of the DHCP server's files. A failure is only logged: the change is made, and
  // the server reads it when it next starts.
  static void ReloadDhcpServer();
};

}  // namespace VOSK::Tunvex
