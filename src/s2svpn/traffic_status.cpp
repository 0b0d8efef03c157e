/*
 * Fetches the IPsec daemon's traffic listing and turns it into one record per association.
 * ReadTrafficStatus runs the command and hands its text to ParseTrafficStatus, which keeps the
 * lines that ParseLine understands and silently drops the others.
 */
#include "s2svpn/traffic_status.h"

#include "platform/base/text.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kIpsecCommand[] = "/usr/sbin/ipsec";

template <class T>
std::optional<T> NumberBetween(std::string_view word, std::string_view prefix, char terminator) {
  // The number ends at the first terminator and what follows is ignored: "#2:" gives 2. Without
  // the terminator there is no result.
  if (!word.starts_with(prefix)) return std::nullopt;
  word.remove_prefix(prefix.size());
  const size_t end = word.find(terminator);
  if (end == std::string_view::npos) return std::nullopt;
  return vosk::ParseNumber<T>(word.substr(0, end));
}

std::optional<TunnelTraffic> ParseLine(std::string_view line) {
  const std::vector<std::string_view> words = vosk::SplitWords(line);
  if (words.size() < 3 || !vosk::ParseNumber<int>(words[0])) return std::nullopt;
  const std::optional<uint64_t> serial = NumberBetween<uint64_t>(words[1], "#", ':');
  // The opening quote is part of the prefix, so the word must start with "tunnel, a number and a
  // slash, which is how a site's connection is told from others.
  const std::optional<int> site_id = NumberBetween<int>(words[2], "\"tunnel", '/');
  if (!serial || !site_id) return std::nullopt;

  // The counters have no fixed place: a peer that may call from any address adds a word before
  // them. The first ones count, because the line ends with a name that the peer chose.
  for (size_t i = 3; i + 1 < words.size(); ++i) {
    const auto in_bytes = NumberBetween<uint64_t>(words[i], "inBytes=", ',');
    const auto out_bytes = NumberBetween<uint64_t>(words[i + 1], "outBytes=", ',');
    if (in_bytes && out_bytes) return TunnelTraffic{*site_id, *in_bytes, *out_bytes, *serial};
  }
  return std::nullopt;
}

}  // namespace

std::vector<TunnelTraffic> ParseTrafficStatus(std::string_view output) {
  // A site with several associations appears several times, in the listing's order; adding them up
  // is left to the caller.
  std::vector<TunnelTraffic> associations;
  for (const std::string_view line : vosk::SplitLines(output)) {
    if (const auto traffic = ParseLine(line)) associations.push_back(*traffic);
  }
  return associations;
}

std::optional<std::vector<TunnelTraffic>> ReadTrafficStatus() {
  if (const auto output =
          ReadProgramQuietly(kListingLimit, kIpsecCommand, "whack", "--trafficstatus")) {
    return ParseTrafficStatus(output->text);
  }
  TUNVEX_ERROR("Can not read ipsec status");
  return std::nullopt;
}

}  // namespace VOSK::Tunvex
