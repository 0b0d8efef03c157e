/*
 * Converts one site's settings between memory and JSON, and fits an imported site to this device.
 * Four tables pair a field with its key and, where it has one, the group that holds it; type
 * check, reading, writing and comparison all walk these tables, so a new row reaches all four. The
 * id and the pre-shared key are handled apart from them. FromJson leaves `psk` protected, so
 * DecryptPSK or OpenStoredPSK has to follow before the key is used, and ToJson protects it again.
 */
#include "s2svpn/ipsec_site.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/text.h"
#include "platform/net/interface.h"
#include "platform/net/net_client.h"
#include "s2svpn/ipsec_names.h"
#include "utils/json.h"
#include "utils/secret.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kPhase1[] = "phase1_setting";
constexpr char kPhase2[] = "phase2_setting";
constexpr char kAdvanced[] = "advanced_setting";

using Texts = std::vector<std::string>;

// The service id of "pppoe" and a decimal number from 1 on.
std::optional<int> PppoeServiceOf(std::string_view name) {
  if (!name.starts_with(kPppoePrefix)) return std::nullopt;
  // Only digits may follow the prefix, so a sign or a blank is refused before parsing: "pppoe3"
  // gives 3, while "pppoe", "pppoe+3" and "pppoe0" give nothing.
  const std::string_view digits = name.substr(kPppoePrefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int> id = vosk::ParseNumber<int>(digits);
  return id && *id >= 1 ? id : std::nullopt;
}

// As the kernel takes a name for a device. One that names "pppoe" otherwise would pass for a link.
bool IsInterfaceName(std::string_view name) {
  // The parameter is unsigned because isspace is undefined for a negative char.
  const bool blank =
      std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  // IFNAMSIZ counts the closing null, so a name must be shorter than it.
  return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." && !blank &&
         name.find_first_of("/:") == std::string_view::npos && !vosk::Contains(name, kPppoePrefix);
}

// Where a field is stored: in the site's own object, or in its member `group`.
template <class T>
struct Stored {
  T IPsecSite::*field;
  const char* key;
  const char* group = nullptr;
};

constexpr Stored<std::string> kTexts[] = {
    {&IPsecSite::name, "name"},
    {&IPsecSite::local_gw, "local_gw"},
    {&IPsecSite::local_intf, "local_intf"},
    {&IPsecSite::local_public_ip, "local_public_ip"},
    {&IPsecSite::local_id_type, "local_id_type"},
    {&IPsecSite::remote_gw, "remote_gw"},
    {&IPsecSite::remote_public_ip, "remote_public_ip"},
    {&IPsecSite::remote_id_type, "remote_id_type"},
    {&IPsecSite::auto_mode, "auto_mode"},
    {&IPsecSite::nat_traversal, "nat_traversal", kAdvanced},
};

constexpr Stored<bool> kFlags[] = {
    {&IPsecSite::enable, "enable"},
    {&IPsecSite::dnssec, "dnssec"},
    {&IPsecSite::listen_auto_intf, "listen_auto_intf"},
    {&IPsecSite::dpd_enable, "dpd_enable"},
    {&IPsecSite::enable_pfs, "enable_pfs", kPhase2},
};

// Both phases use the keys "dh_group" and "key_lifetime", and only the group tells them apart. A
// missing number is read as 0, which for `mode` is kAggressiveMode.
constexpr Stored<int> kNumbers[] = {
    {&IPsecSite::dpd_interval, "dpd_interval"},
    {&IPsecSite::dpd_timeout, "dpd_timeout"},
    {&IPsecSite::ike_version, "ike_version", kPhase1},
    {&IPsecSite::mode, "mode", kPhase1},
    {&IPsecSite::phase1_dh_group, "dh_group", kPhase1},
    {&IPsecSite::phase1_key_lifetime, "key_lifetime", kPhase1},
    {&IPsecSite::phase2_dh_group, "dh_group", kPhase2},
    {&IPsecSite::phase2_key_lifetime, "key_lifetime", kPhase2},
};

constexpr Stored<Texts> kLists[] = {
    {&IPsecSite::local_lan, "local_lan"},
    {&IPsecSite::remote_lan, "remote_lan"},
    {&IPsecSite::phase1_encryption, "encryption", kPhase1},
    {&IPsecSite::phase1_authentication, "authentication", kPhase1},
    {&IPsecSite::phase2_encryption, "encryption", kPhase2},
    {&IPsecSite::phase2_authentication, "authentication", kPhase2},
};

template <class T>
const Json::Value& Find(const Json::Value& object, const Stored<T>& stored) {
  return Member(stored.group != nullptr ? Member(object, stored.group) : object, stored.key);
}

template <class T>
bool Fits(const Json::Value& value) {
  // Null passes because FromJson reads it as an empty value: "", false, 0 or an empty list.
  if (value.isNull()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    return value.isBool();
  } else if constexpr (std::is_same_v<T, int>) {
    // isInt also refuses a whole number beyond the range of int, on which asInt would throw.
    return value.isInt();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.isString();
  } else {
    return value.isArray() && std::all_of(value.begin(), value.end(),
                                          [](const Json::Value& item) { return item.isString(); });
  }
}

template <class T, size_t N>
bool AllFit(const Json::Value& object, const Stored<T> (&table)[N]) {
  return std::all_of(std::begin(table), std::end(table),
                     [&](const Stored<T>& stored) { return Fits<T>(Find(object, stored)); });
}

template <class T, size_t N>
bool AllSame(const IPsecSite& a, const IPsecSite& b, const Stored<T> (&table)[N]) {
  return std::all_of(std::begin(table), std::end(table),
                     [&](const Stored<T>& stored) { return a.*stored.field == b.*stored.field; });
}

template <class T>
Json::Value& Place(Json::Value& object, const Stored<T>& stored) {
  // Operator [] creates a member that is not there, the group included, so this works on an empty
  // object too. Both branches are references, so what the caller assigns lands in `object` and not
  // in a copy.
  return (stored.group != nullptr ? object[stored.group] : object)[stored.key];
}

}  // namespace

bool IPsecSite::HasStoredTypes(const Json::Value& object) {
  const auto fits_group = [&](const char* group) {
    const Json::Value& value = Member(object, group);
    return value.isNull() || value.isObject();
  };
  // The object and its groups come first, because the table checks after them look inside; &&
  // stops at the first misfit.
  return object.isObject() && fits_group(kPhase1) && fits_group(kPhase2) && fits_group(kAdvanced) &&
         Fits<std::string>(Member(object, "site_id")) && Fits<std::string>(Member(object, "psk")) &&
         AllFit(object, kTexts) && AllFit(object, kFlags) && AllFit(object, kNumbers) &&
         AllFit(object, kLists);
}

std::optional<int> IPsecSite::StoredId(const Json::Value& object) {
  const Json::Value& text = Member(object, "site_id");
  int id = kNoId;
  // The whole text has to convert: "7" gives 7, but "7a" and "" give nothing. "24" converts and is
  // then refused below, as the ids end at 23.
  if (!text.isString() || !boost::conversion::try_lexical_convert(text.asString(), id)) {
    return std::nullopt;
  }
  return IsStoredId(id) ? std::optional(id) : std::nullopt;
}

IPsecSite IPsecSite::FromJson(const Json::Value& object) {
  // Once this has passed, the conversions below cannot meet a value of the wrong type.
  if (!HasStoredTypes(object)) {
    TUNVEX_THROW(InternalErrorException(), "A site has a member of the wrong type");
  }
  const std::optional<int> id = StoredId(object);
  if (!id) {
    TUNVEX_THROW(InternalErrorException(), "A site has no id from %d to %d", kFirstId, kLastId);
  }
  IPsecSite site;
  site.site_id = *id;
  site.psk = Member(object, "psk").asString();
  for (const auto& text : kTexts) site.*text.field = Find(object, text).asString();
  for (const auto& flag : kFlags) site.*flag.field = Find(object, flag).asBool();
  for (const auto& number : kNumbers) site.*number.field = Find(object, number).asInt();
  for (const auto& list : kLists) {
    for (const Json::Value& item : Find(object, list))
      (site.*list.field).push_back(item.asString());
  }
  // The loop above has read a missing member as "", which would end up as an empty "encapsulation"
  // in the tunnel file. A stored empty text is not replaced.
  if (Member(Member(object, kAdvanced), "nat_traversal").isNull()) site.nat_traversal = "auto";
  return site;
}

void IPsecSite::ToJson(Json::Value& out) const {
  // An unreadable key goes back in its stored form, while a new key wins over it, since
  // HasSealedPSK holds only while `psk` is empty. This precedes the first write to `out`, so a
  // failed encryption leaves `out` untouched.
  const std::optional<std::string> protected_key =
      HasSealedPSK() ? std::optional(sealed_psk) : EncryptSecret(psk);
  if (!protected_key) TUNVEX_THROW(InternalErrorException(), "Fail to encrypt pre-shared key");

  out["site_id"] = std::to_string(site_id);
  out["psk"] = *protected_key;
  for (const auto& text : kTexts) Place(out, text) = this->*text.field;
  for (const auto& flag : kFlags) Place(out, flag) = this->*flag.field;
  for (const auto& number : kNumbers) Place(out, number) = this->*number.field;
  for (const auto& list : kLists) {
    // Assigning an empty array first drops the items that `out` already had, and stores an empty
    // list as [] instead of null.
    Json::Value& array = Place(out, list) = Json::arrayValue;
    for (const std::string& item : this->*list.field) array.append(item);
  }
}

void IPsecSite::DecryptPSK() {
  const std::optional<std::string> plain = DecryptSecret(psk);
  // `psk` still holds the protected text when this throws.
  if (!plain) TUNVEX_THROW(InternalErrorException(), "Failed to decrypt pre-shared key");
  psk = *plain;
}

void IPsecSite::OpenStoredPSK() {
  if (const std::optional<std::string> plain = DecryptSecret(psk)) {
    psk = *plain;
    return;
  }
  TUNVEX_ERROR("Failed to decrypt pre-shared key of site [%d]", site_id);
  // Moves the protected text over and empties `psk` in one step, which is the state that
  // HasSealedPSK looks for.
  sealed_psk = std::exchange(psk, "");
}

std::string IPsecSite::GetRealLocalIfName() const {
  RequireValidLocalIntf();
  const std::optional<int> service_id = PppoeServiceOf(local_intf);
  if (!service_id) return local_intf;
  char link[IFNAMSIZ];
  // A negative answer becomes an empty name, so a caller has to expect one even for a valid
  // `local_intf`.
  return VOSKPPPoEIntfGet(link, sizeof link, *service_id) < 0 ? "" : link;
}

void IPsecSite::RequireValidLocalIntf() const {
  // "pppoe0" fits none of the three forms: its number is below 1, and IsInterfaceName refuses a
  // name that contains the prefix.
  if (local_intf.empty() || PppoeServiceOf(local_intf) || IsInterfaceName(local_intf)) return;
  TUNVEX_THROW(InternalErrorException(), "The local interface [%s] of site [%d] is not valid",
               local_intf.c_str(), site_id);
}

void IPsecSite::PreProcessForImport() {
  // Comes first because it can throw, and the site is then still as it was read.
  DecryptPSK();
  const auto addresses =
      vosk::net::utils::IPAddress::GetIPv4Address(vosk::net::utils::GetDefaultRoute());
  site_id = kNoId;
  local_gw = addresses.empty() ? "" : addresses.front().first;
  // Has to precede the swap, while `local_public_ip` is still the peer's identity. If the peer
  // exported local A and remote B, this end gets `remote_gw` A, `local_public_ip` B and
  // `remote_public_ip` A.
  remote_gw = local_public_ip;
  std::swap(local_public_ip, remote_public_ip);
  std::swap(local_id_type, remote_id_type);
  std::swap(local_lan, remote_lan);
}

void IPsecSite::MoveLocalGW(const std::string& address) {
  // Compared while `local_gw` still has the old address. An identity that differs from it, such as
  // a domain name, stays.
  if (local_public_ip == local_gw) local_public_ip = address;
  local_gw = address;
}

bool IPsecSite::SameSettings(const IPsecSite& other) const {
  // Both forms of the key count, so two sites with unreadable keys differ if their stored texts
  // do.
  return site_id == other.site_id && psk == other.psk && sealed_psk == other.sealed_psk &&
         AllSame(*this, other, kTexts) && AllSame(*this, other, kFlags) &&
         AllSame(*this, other, kNumbers) && AllSame(*this, other, kLists);
}

}  // namespace VOSK::Tunvex
