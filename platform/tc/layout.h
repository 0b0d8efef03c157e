#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

// The classes that a rule set asks for, and the commands that lead from one set to the next.
namespace vosk::tc {

struct Class {
  int parent = 0;
  uint32_t rate = 0;
  uint32_t ceiling = 0;
  int priority = 0;

  bool operator==(const Class&) const = default;
};

struct Tree {
  // Tells an interface from an earlier one of the same name.
  unsigned ifindex = 0;
  // By mark, with the root class. None at all means that the kernel's state is not known.
  std::map<int, Class> classes;
};

// By interface name.
using Layout = std::map<std::string, Tree>;

// Nothing for a malformed rule set. Leaves each ifindex 0.
std::optional<Layout> LayoutOf(const Json::Value& rules);

// A line for each interface and each class. Parsing passes over any other line.
std::string FormatLayout(const Layout& layout);
Layout ParseLayout(std::string_view text);

// How the classes that stand in both trees are carried over.
enum class Counters {
  kKept,
  // A class below another rule's starts anew: its mark has a new owner. Each is deleted and made
  // again in turn, so that no other class is missing meanwhile.
  kRestarted,
};

// Input for "tc -batch", which is safe to run again after a part of it took effect.
std::string ChangeCommands(const std::string& interface, const Tree& from, const Tree& to,
                           Counters counters = Counters::kKept);
std::string RemoveCommands(const std::string& interface);

}  // namespace vosk::tc
