#include "platform/tc/layout.h"

#include <algorithm>
#include <set>

#include "platform/base/text.h"
#include "platform/tc/tc.h"

namespace vosk::tc {
namespace {

constexpr int kRoot = 1;
constexpr int kLowestPriority = 7;
constexpr uint64_t kBytesPerUnit = 1000;

// Credit for a timer that fires late, which would otherwise cost a busy machine some of the rate.
constexpr uint64_t kBurstsPerSecond = 50;
constexpr uint64_t kSmallestBurst = 1600;

// A queue holds a tenth of a second, but at least one offloaded segment. The default of a thousand
// packets would delay a slow client by many seconds.
constexpr uint64_t kQueuesPerSecond = 10;
constexpr uint64_t kSmallestQueue = 80'000;
constexpr uint64_t kLargestQueue = 2'000'000;
// On loopback every segment has 64 KB, and a sender that cannot queue several of them loses one in
// two and spends its time in retransmission time-outs.
constexpr uint64_t kSmallestLoopbackQueue = 1'000'000;

// The name becomes a word of a batch file, which has quotes and comments.
bool IsPlainName(const Json::Value& name) {
  if (!name.isString()) return false;
  const std::string text = name.asString();
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && !Contains("#\"'\\", {&c, 1});
  });
}

bool AddClass(const Json::Value& rule, uint32_t link_rate, Tree& tree) {
  if (!rule.isObject()) return false;
  const Json::Value& mark = rule["mark"];
  const Json::Value& parent = rule["parent"];
  const Json::Value& guaranteed = rule["guaranteed"];
  const Json::Value& maximum = rule["maximum"];
  const Json::Value& priority = rule["priority"];
  if (!mark.isInt() || !parent.isInt() || !guaranteed.isUInt() || !maximum.isUInt() ||
      !priority.isInt() || mark.asInt() < kFirstMark || mark.asInt() > kLastMark) {
    return false;
  }
  const uint32_t limit = maximum.asUInt();
  const uint32_t ceiling = limit == 0 ? link_rate : std::min(limit, link_rate);
  tree.classes[mark.asInt()] = {parent.asInt() < kFirstMark ? kRoot : parent.asInt(),
                                std::clamp(guaranteed.asUInt(), 1U, ceiling), ceiling,
                                std::clamp(priority.asInt(), 0, kLowestPriority)};
  return true;
}

// A limit must hold even if the rule's parent is missing from this interface.
void AdoptOrphans(Tree& tree) {
  for (auto& [mark, entry] : tree.classes) {
    if (entry.parent <= kRoot) continue;
    const auto parent = tree.classes.find(entry.parent);
    if (parent == tree.classes.end() || parent->second.parent != kRoot) entry.parent = kRoot;
  }
}

std::optional<Tree> TreeOf(const Json::Value& entry) {
  const Json::Value& maximum = entry["maximum"];
  if (!maximum.isUInt() || maximum.asUInt() == 0 || !entry["rule"].isArray()) return std::nullopt;
  Tree tree;
  tree.classes[kRoot] = {.rate = maximum.asUInt(), .ceiling = maximum.asUInt()};
  for (const Json::Value& rule : entry["rule"]) {
    if (!AddClass(rule, maximum.asUInt(), tree)) return std::nullopt;
  }
  AdoptOrphans(tree);
  return tree;
}

constexpr int kLeafDepth = 2;

int DepthOf(const Class& entry) { return std::min(entry.parent, kLeafDepth); }

uint64_t BurstAt(uint32_t rate) {
  return std::max(rate * kBytesPerUnit / kBurstsPerSecond, kSmallestBurst);
}

std::string PutClass(const char* interface, int mark, const Class& entry) {
  std::string commands = Format(
      "class replace dev %s parent 1:%d classid 1:%d htb rate %ukbps ceil %ukbps burst %lu "
      "cburst %lu prio %d quantum 1514\n",
      interface, entry.parent, mark, entry.rate, entry.ceiling, BurstAt(entry.rate),
      BurstAt(entry.ceiling), entry.priority);
  if (DepthOf(entry) < kLeafDepth) return commands;
  const uint64_t queue = entry.ceiling * kBytesPerUnit / kQueuesPerSecond;
  const bool loopback = std::string_view(interface) == "lo";
  const uint64_t smallest = loopback ? kSmallestLoopbackQueue : kSmallestQueue;
  return commands + Format("qdisc replace dev %s parent 1:%d bfifo limit %lu\n", interface, mark,
                           std::clamp(queue, smallest, kLargestQueue));
}

// Deleting a class that is gone would stop the batch, so it is put first.
std::string DeleteClass(const char* interface, int mark, const Class& entry) {
  return PutClass(interface, mark, entry) +
         Format("class del dev %s classid 1:%d\n", interface, mark);
}

// HTB cannot move a class: one with a new parent is deleted and made again.
bool Stays(int mark, const Class& entry, const Tree& to) {
  const auto next = to.classes.find(mark);
  return next != to.classes.end() && next->second.parent == entry.parent;
}

bool ParentStays(const Class& entry, const Tree& from, const Tree& to) {
  const auto parent = from.classes.find(entry.parent);
  return parent != from.classes.end() && Stays(parent->first, parent->second, to);
}

// The one way to displace whatever root there is: an HTB root can't be replaced by another, and the
// default root can't be deleted.
std::string DisplaceRoot(const char* interface) {
  return Format("qdisc replace dev %s root handle fffe: pfifo\n", interface);
}

}  // namespace

std::optional<Layout> LayoutOf(const Json::Value& rules) {
  if (!rules.isNull() && !rules.isArray()) return std::nullopt;
  Layout layout;
  for (const Json::Value& entry : rules) {
    if (!entry.isObject() || !IsPlainName(entry["interface"])) return std::nullopt;
    std::optional<Tree> tree = TreeOf(entry);
    if (!tree) return std::nullopt;
    layout[entry["interface"].asString()].classes.merge(tree->classes);
  }
  return layout;
}

std::string FormatLayout(const Layout& layout) {
  std::string text;
  for (const auto& [name, tree] : layout) {
    text += Format("%s %u\n", name.c_str(), tree.ifindex);
    for (const auto& [mark, entry] : tree.classes) {
      text +=
          Format("%d %d %u %u %d\n", mark, entry.parent, entry.rate, entry.ceiling, entry.priority);
    }
  }
  return text;
}

Layout ParseLayout(std::string_view text) {
  Layout layout;
  Tree* tree = nullptr;
  for (const std::string_view line : SplitLines(text)) {
    const std::vector<std::string_view> words = SplitWords(line);
    const auto number = [&](size_t i) { return ParseNumber<uint32_t>(words[i]).value_or(0); };
    const auto integer = [&](size_t i) { return static_cast<int>(number(i)); };
    if (words.size() == 2) {
      tree = &layout[std::string(words[0])];
      tree->ifindex = number(1);
    } else if (words.size() == 5 && tree != nullptr) {
      tree->classes[integer(0)] = {integer(1), number(2), number(3), integer(4)};
    }
  }
  return layout;
}

std::string ChangeCommands(const std::string& interface, const Tree& from, const Tree& to,
                           Counters counters) {
  const char* name = interface.c_str();
  std::string commands;
  if (from.classes.empty()) {
    commands = DisplaceRoot(name) + Format("qdisc replace dev %s root handle 1: htb\n", name);
  }
  std::set<int> restarted;
  for (int depth = kLeafDepth; depth > 0; --depth) {
    for (const auto& [mark, entry] : from.classes) {
      if (DepthOf(entry) != depth) continue;
      if (!Stays(mark, entry, to)) {
        commands += DeleteClass(name, mark, entry);
      } else if (counters == Counters::kRestarted && depth == kLeafDepth &&
                 ParentStays(entry, from, to)) {
        commands += DeleteClass(name, mark, entry) + PutClass(name, mark, to.classes.at(mark));
        restarted.insert(mark);
      }
    }
  }
  for (int depth = 0; depth <= kLeafDepth; ++depth) {
    for (const auto& [mark, entry] : to.classes) {
      if (DepthOf(entry) != depth || restarted.contains(mark)) continue;
      const auto old = from.classes.find(mark);
      if (old == from.classes.end() || old->second != entry ||
          (counters == Counters::kRestarted && depth == kLeafDepth)) {
        commands += PutClass(name, mark, entry);
      }
    }
  }
  return commands;
}

std::string RemoveCommands(const std::string& interface) {
  return DisplaceRoot(interface.c_str()) + "qdisc del dev " + interface + " root\n";
}

}  // namespace vosk::tc
