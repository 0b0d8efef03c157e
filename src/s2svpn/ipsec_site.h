#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace VOSK::Tunvex {

// The settings of one site-to-site tunnel. Failures are thrown as TunvexException.
struct IPsecSite {
  enum Status : int { STATUS_DISABLED, STATUS_DOWN, STATUS_UP };
  static constexpr int kNoId = 0;
  // A stored site has one of these ids.
  static constexpr int kFirstId = 1;
  static constexpr int kLastId = 23;
  static constexpr int kAggressiveMode = 0;

  static bool IsStoredId(int id) { return id >= kFirstId && id <= kLastId; }
  // Whether each member that the object has is of the type that the sites file gives it. A null
  // member counts as missing.
  static bool HasStoredTypes(const Json::Value& object);
  // The object's "site_id", when it is the decimal text of a stored site's id.
  static std::optional<int> StoredId(const Json::Value& object);
  // From an element of the sites file, or an export file. `psk` is still in its protected form.
  // Refuses an object without HasStoredTypes or StoredId.
  static IPsecSite FromJson(const Json::Value& object);
  // Sets the members of such an object, with `psk` protected.
  void ToJson(Json::Value& out) const;
  void DecryptPSK();
  // For a site of the sites file: a key that cannot be decrypted is logged and kept as it is
  // stored, in `sealed_psk`, so that a save writes it back unchanged and nothing else of the file
  // fails with it. `psk` then stays empty until someone gives the site a new key.
  void OpenStoredPSK();
  // The stored key could not be read, and no new one has been given.
  bool HasSealedPSK() const { return psk.empty() && !sealed_psk.empty(); }

  // `local_intf`, or the present interface of the PPPoE link that it names. A `local_intf` of
  // another form is refused as RequireValidLocalIntf refuses it.
  std::string GetRealLocalIfName() const;
  // Takes a `local_intf` that is empty, "pppoe" and a service id, or another interface name as the
  // kernel takes it; any other is logged and thrown as InternalErrorException.
  void RequireValidLocalIntf() const;
  // Turns what FromJson read from a peer's export file into this device's end of that tunnel: a
  // site without an id, on the default route's address.
  void PreProcessForImport();
  // Changes `local_gw`, and with it an identity that was that address.
  void MoveLocalGW(const std::string& address);
  // Whether the two would be stored alike: the state of the tunnel does not count.
  bool SameSettings(const IPsecSite& other) const;

  bool enable = false;
  int site_id = kNoId;
  std::string name;
  int status = STATUS_DISABLED;  // not stored

  std::string local_gw;
  std::string local_public_ip;  // this end's identity
  std::string local_id_type;    // "fqdn" for a domain name, anything else for an address
  std::vector<std::string> local_lan;
  std::string remote_gw;
  std::string remote_public_ip;
  std::string remote_id_type;
  std::vector<std::string> remote_lan;

  std::string psk;
  std::string sealed_psk;  // see OpenStoredPSK
  std::string local_intf;  // an interface, or "pppoe" and a service id
  std::string auto_mode;   // the daemon's "auto", such as "start" or "add"
  uint64_t in_bytes = 0;   // over all the tunnel's associations; the two counters are not stored
  uint64_t out_bytes = 0;
  bool dpd_enable = false;
  bool dnssec = false;
  int dpd_interval = 0;  // seconds, as are all times here
  int dpd_timeout = 0;

  int ike_version = 0;
  int mode = kAggressiveMode;  // anything else: main mode
  std::vector<std::string> phase1_encryption;
  std::vector<std::string> phase1_authentication;
  int phase1_dh_group = 0;
  int phase1_key_lifetime = 0;

  std::vector<std::string> phase2_encryption;
  std::vector<std::string> phase2_authentication;
  int phase2_dh_group = 0;
  int phase2_key_lifetime = 0;
  bool enable_pfs = false;

  bool listen_auto_intf = false;  // follows the default route's interface
  std::string nat_traversal;      // the daemon's "encapsulation"
};

}  // namespace VOSK::Tunvex
