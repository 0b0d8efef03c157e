/*
 * Writes and removes the two files that the IPsec daemon reads for a site: one with the tunnel's
 * connection settings, one with its pre-shared key. AddTunnelConf checks the site's text, fills a
 * template in memory and saves the key before the settings; DelTunnelConf takes both files away.
 * The settings and the key line name the two ends through the same helpers, so their identities
 * agree. GenPSK looks the site up in `sites`, so a site has to be in that map before its files can
 * be written.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "include/exception.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "s2svpn/ipsec_names.h"
#include "s2svpn/ipsec_server.h"
#include "utils/file_utils.h"
#include "utils/grammar.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kTemplate[] = TUNVEX_TARGET "/etc/s2s/ipsec_template.conf";
// The daemon takes a key that is not indented for the end of the connection.
constexpr vosk::PairStyle kIndented = {.indent = "    "};

constexpr std::pair<int, const char*> kGroupNames[] = {
    {1, "modp768"}, {2, "modp1024"}, {5, "modp1536"}, {14, "modp2048"}, {19, "dh19"}, {20, "dh20"},
};

constexpr std::pair<std::string_view, const char*> kHashNames[] = {
    {"SHA-512", "sha512"}, {"SHA-384", "sha384"}, {"SHA-256", "sha256"},
    {"SHA1", "sha1"},      {"MD5", "md5"},
};

using Texts = std::vector<std::string>;

const char* YesOrNo(bool value) { return value ? "yes" : "no"; }

// The leading @ tells the daemon to take a domain name as it stands and not to resolve it:
// "branch" of type "fqdn" becomes "@branch". Any other type leaves the text unchanged.
std::string Identity(const std::string& type, const std::string& name) {
  return type == "fqdn" ? "@" + name : name;
}

std::string LeftId(const IPsecSite& site) {
  return Identity(site.local_id_type, site.local_public_ip);
}

std::string RightId(const IPsecSite& site) {
  return Identity(site.remote_id_type, site.remote_public_ip);
}

// One subnet stands bare, several go in braces, as in {a,b}. An empty list would give "{}", which
// RequireWritable refuses before AddTunnelConf gets here.
std::string Subnets(const Texts& subnets) {
  return subnets.size() == 1 ? subnets.front() : "{" + vosk::Join(subnets, ",") + "}";
}

// Each cipher with each hash, and `suffix` after every pair.
std::string Proposals(const Texts& ciphers, const Texts& hashes, const std::string& suffix) {
  // Ciphers AES128 and AES256 with hash SHA1 and suffix ";modp2048" give
  // "aes128-sha1;modp2048,aes256-sha1;modp2048". CommonSettings passes the group this way for
  // "phase2alg"; for "ike" it passes no suffix and adds the group once, after the last pair.
  Texts proposals;
  for (const std::string& cipher : ciphers) {
    for (const std::string& hash : hashes) {
      proposals.push_back(vosk::ToLower(cipher) + "-" + IPsecServer::ConvertAuth(hash) + suffix);
    }
  }
  return vosk::Join(proposals, ",");
}

std::string GroupSuffix(int group) { return ";" + IPsecServer::ConvertDHGroup(group); }

// What every tunnel file says.
vosk::KeyValues CommonSettings(const IPsecSite& site) {
  return {
      {"auto", site.auto_mode},
      {"left", site.local_gw},
      {"leftsubnets", Subnets(site.local_lan)},
      {"leftid", LeftId(site)},
      {"leftnexthop", site.remote_gw},
      {"right", site.remote_gw},
      {"rightid", RightId(site)},
      {"rightsubnets", Subnets(site.remote_lan)},
      {"rightnexthop", site.local_public_ip},
      {"ike", Proposals(site.phase1_encryption, site.phase1_authentication, "") +
                  GroupSuffix(site.phase1_dh_group)},
      {"ikelifetime", std::to_string(site.phase1_key_lifetime)},
      {"phase2alg", Proposals(site.phase2_encryption, site.phase2_authentication,
                              GroupSuffix(site.phase2_dh_group))},
      {"salifetime", std::to_string(site.phase2_key_lifetime)},
      {"pfs", YesOrNo(site.enable_pfs)},
      {"dnssec", YesOrNo(site.dnssec)},
      {"encapsulation", site.nat_traversal},
  };
}

void FillTemplate(vosk::LineFile& file, const IPsecSite& site) {
  const auto set = [&](std::string_view key, std::string_view value) {
    file.Set(key, value, kIndented);
  };
  file.SetLine("conn", vosk::Match::kWord, "conn tunnel" + std::to_string(site.site_id));
  for (const auto& [key, value] : CommonSettings(site)) set(key, value);
  // Any other version, such as the 0 of a site that has none stored, leaves whatever the template
  // says about ikev2.
  if (site.ike_version == 1) set("ikev2", "never");
  if (site.ike_version == 2) set("ikev2", "insist");

  // These lines belong to some sites only. They are taken out first, so that a value from the
  // template cannot outlive an option that is off for this site.
  for (const char* key : {"aggrmode", "dpdaction", "dpddelay", "dpdtimeout"}) {
    file.RemoveLine(key, vosk::Match::kPrefix);
  }
  if (site.mode == IPsecSite::kAggressiveMode) set("aggrmode", "yes");
  if (site.dpd_enable) {
    set("dpdaction", "restart");
    set("dpddelay", std::to_string(site.dpd_interval));
    set("dpdtimeout", std::to_string(site.dpd_timeout));
  }
}

void RequireWords(const char* name, const Texts& words) {
  // An empty entry would otherwise slip into the joined text, as in "{a,,b}".
  if (words.empty() || std::find(words.begin(), words.end(), "") != words.end()) {
    TUNVEX_THROW(InternalErrorException(), "The list [%s] is empty or has an empty entry", name);
  }
  for (const std::string& word : words) RequireFits(Grammar::kWord, name, word);
}

void RequireWritableSecret(const IPsecSite& site) {
  // A sealed key leaves `psk` empty, and going on would write an empty secret for the tunnel.
  if (site.HasSealedPSK()) {
    TUNVEX_THROW(InternalErrorException(), "The pre-shared key of site [%d] cannot be read",
                 site.site_id);
  }
  RequireFits(Grammar::kWord, "local_public_ip", site.local_public_ip);
  RequireFits(Grammar::kWord, "remote_public_ip", site.remote_public_ip);
  // The key has a grammar of its own because GenPSK writes it between double quotes, while the
  // identities stand bare.
  RequireFits(Grammar::kQuoted, "psk", site.psk);
}

}  // namespace

// An import brings a stranger's text, and one more line in a tunnel file could name a program for
// the daemon to run as root.
void IPsecServer::RequireWritable(const IPsecSite& site) {
  RequireWritableSecret(site);
  site.RequireValidLocalIntf();
  RequireFits(Grammar::kWord, "local_gw", site.local_gw);
  RequireFits(Grammar::kWord, "remote_gw", site.remote_gw);
  RequireFits(Grammar::kWord, "auto_mode", site.auto_mode);
  RequireFits(Grammar::kWord, "nat_traversal", site.nat_traversal);
  RequireWords("local_lan", site.local_lan);
  RequireWords("remote_lan", site.remote_lan);
  RequireWords("phase1_encryption", site.phase1_encryption);
  RequireWords("phase1_authentication", site.phase1_authentication);
  RequireWords("phase2_encryption", site.phase2_encryption);
  RequireWords("phase2_authentication", site.phase2_authentication);
}

void IPsecServer::AddTunnelConf(const IPsecSite& site) {
  // Comes before any writing, so a refused site leaves the files on disk as they are.
  RequireWritable(site);
  std::optional<vosk::LineFile> file = vosk::LineFile::Load(kTemplate);
  if (!file) TUNVEX_THROW(InternalErrorException(), "Failed to create new ipsec conf.");
  FillTemplate(*file, site);
  // The key is taken from the entry in `sites` with this id, not from the argument. It is saved
  // first: if that throws, no tunnel file is written.
  GenPSK(site.site_id);
  FileUtils::Save(*file, TunnelFileOf(site.site_id));
}

void IPsecServer::GenPSK(int id) {
  if (!sites.contains(id)) TUNVEX_THROW(InternalErrorException(), "No site has the id %d", id);
  const IPsecSite& site = sites.at(id);
  // RestorePSK gets here without RequireWritable, so the parts of the key line are checked here as
  // well.
  RequireWritableSecret(site);
  vosk::LineFile secrets;
  // Identities "@a" and "@b" with the key k give the line: @a @b: PSK "k"
  secrets.AddLine(LeftId(site) + " " + RightId(site) + ": PSK \"" + site.psk + "\"");
  FileUtils::Save(secrets, SecretsFileOf(id));
}

// A site deleted meanwhile must not get its key back.
void IPsecServer::RestorePSK() {
  Write([&] {
    for (int id = kFirstSiteId; id <= kLastSiteId; ++id) {
      if (IsEnabledSite(id)) AsBaseException([&] { GenPSK(id); });
    }
  });
}

void IPsecServer::DelTunnelConf(int id) {
  // The site leaves the map and its id is marked unused even if removing a file fails below. The
  // IsSiteId test keeps a foreign id from indexing `used_id` out of its range.
  const bool known = sites.erase(id) > 0;
  if (IsSiteId(id)) used_id[id] = false;
  // A failure here is only logged, so that the tunnel file still gets removed.
  if (!vosk::RemoveFile(SecretsFileOf(id))) {
    TUNVEX_ERROR("Failed to unlink [%s]", SecretsFileOf(id).c_str());
  }
  // A deletion that failed later on has left its site without files, and must be able to try again.
  if (unlink(TunnelFileOf(id).c_str()) != 0 && !(known && errno == ENOENT)) {
    TUNVEX_THROW(InternalErrorException(), "Failed to remove ipsec conf.");
  }
}

// A number without a row in kGroupNames comes out as "dh21", group 21 itself included, so another
// group needs its row there first.
std::string IPsecServer::ConvertDHGroup(int group) {
  for (const auto& [number, name] : kGroupNames) {
    if (number == group) return name;
  }
  return "dh21";
}

std::string IPsecServer::ConvertAuth(const std::string& hash) {
  for (const auto& [shown, name] : kHashNames) {
    if (shown == hash) return name;
  }
  return "";
}

}  // namespace VOSK::Tunvex
