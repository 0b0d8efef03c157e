#pragma once

#include <optional>
#include <set>
#include <utility>

// Writing back only what an object changed, so that what another writer stored meanwhile stands.
namespace VOSK::Tunvex {

// Applies to `stored` what `mine` changed since it was `base`: each entry added, replaced or
// removed. Of two changes of one entry the later, this one, wins. But an entry that the other
// writer removed stays removed, and one that both added keeps the other's: such an entry's key is
// given, and `stored` is left as it was.
template <class Map, class Same>
std::optional<typename Map::key_type> ApplyChanges(const Map& base, const Map& mine, Map& stored,
                                                   Same same) {
  std::set<typename Map::key_type> keys;
  for (const auto& [key, value] : base) keys.insert(key);
  for (const auto& [key, value] : mine) keys.insert(key);

  Map result = stored;
  for (const auto& key : keys) {
    const auto was = base.find(key);
    const auto is = mine.find(key);
    const bool had = was != base.end();
    const bool has = is != mine.end();
    if (had == has && (!had || same(was->second, is->second))) continue;
    if (had != result.contains(key)) {
      if (had && !has) continue;  // removed by both
      return key;
    }
    if (has) {
      result.insert_or_assign(key, is->second);
    } else {
      result.erase(key);
    }
  }
  stored = std::move(result);
  return std::nullopt;
}

}  // namespace VOSK::Tunvex
