#include "platform/tc/tc.h"

#include <net/if.h>
#include <sys/stat.h>

#include "platform/base/file.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/process.h"
#include "platform/tc/layout.h"

namespace vosk::tc {
namespace {

constexpr char kTc[] = "/sbin/tc";
constexpr char kNft[] = "/usr/sbin/nft";

// Under /run, so that the record of what is installed ends with the kernel's state.
constexpr char kDirectory[] = "/run/vosktc";
constexpr char kRecordFile[] = "/run/vosktc/installed";
constexpr char kInputFile[] = "/run/vosktc/input";

// Making the table first lets the deletion succeed when there was none.
constexpr char kRemoveMap[] = "table inet vosktc\ndelete table inet vosktc\n";

// The service on the first line, then its layout.
struct Record {
  std::string service;
  Layout layout;
};

Record LoadRecord() {
  const std::string text = ReadFile(kRecordFile).value_or("");
  const size_t end = std::min(text.find('\n'), text.size());
  return {text.substr(0, end), ParseLayout(std::string_view(text).substr(end))};
}

bool SaveRecord(const std::string& service, const Layout& layout) {
  if (layout.empty()) return RemoveFile(kRecordFile);
  return ReplaceFile(kRecordFile, service + "\n" + FormatLayout(layout));
}

int Run(std::initializer_list<const char*> argv) {
  return RunWithin(kTrafficControlLimit, argv, ProgramStreams::kDiscarded).status;
}

bool RunOn(const char* program, const char* option, const std::string& input) {
  return input.empty() ||
         (ReplaceFile(kInputFile, input) && Run({program, option, kInputFile}) == 0);
}

// HTB ignores the priority MARK:0 that CLASSIFY gives. Just after the mangle table, this turns it
// into the id of the mark's class.
std::string MapDefinition() {
  std::string elements;
  for (int mark = kFirstMark; mark <= kLastMark; ++mark)
    elements += Format("%x:0 : 1:%d,", mark, mark);
  return Format(R"(%s
table inet vosktc {
  map classes { typeof meta priority : meta priority; elements = { %s } }
  chain classify {
    type filter hook postrouting priority -140
    meta priority set meta priority map @classes
  }
}
)",
                kRemoveMap, elements.c_str());
}

bool Exists(const std::string& name, const Tree& tree) {
  return tree.ifindex != 0 && if_nametoindex(name.c_str()) == tree.ifindex;
}

// An interface takes its classes with it.
void DropVanished(Layout& layout) {
  std::erase_if(layout, [](const auto& entry) { return !Exists(entry.first, entry.second); });
}

std::string CommandsFor(const std::string& name, const Tree& installed, const Layout& wanted,
                        Counters counters) {
  const auto tree = wanted.find(name);
  return tree == wanted.end() ? RemoveCommands(name)
                              : ChangeCommands(name, installed, tree->second, counters);
}

// After a failed batch: an interface has just vanished, or someone else changed its classes. Only
// that one starts from nothing, so that the others keep their counters.
bool RepairEach(const std::string& service, const Layout& installed, const Layout& wanted,
                Counters counters) {
  Layout reached = wanted;
  bool repaired = true;
  for (const auto& [name, tree] : installed) {
    if (RunOn(kTc, "-batch", CommandsFor(name, tree, wanted, counters)) ||
        RunOn(kTc, "-batch", CommandsFor(name, {}, wanted, counters)) || !Exists(name, tree)) {
      continue;
    }
    reached[name] = {.ifindex = tree.ifindex};
    repaired = false;
  }
  return SaveRecord(service, reached) && repaired;
}

bool Install(const std::string& service, Layout installed, const Layout& wanted,
             Counters counters) {
  // A renewal starts the map again too, in one step, in case someone else took it away.
  const bool anew = installed.empty() || counters == Counters::kRestarted;
  if (anew && !wanted.empty() && !RunOn(kNft, "--file", MapDefinition())) return false;
  const bool leaving = wanted.empty() && !installed.empty();

  DropVanished(installed);
  for (const auto& [name, tree] : wanted) installed.try_emplace(name, Tree{tree.ifindex});
  std::string batch;
  for (const auto& [name, tree] : installed) batch += CommandsFor(name, tree, wanted, counters);

  const bool done = RunOn(kTc, "-batch", batch) ? SaveRecord(service, wanted)
                                                : RepairEach(service, installed, wanted, counters);
  return done && (!leaving || RunOn(kNft, "--file", kRemoveMap));
}

int SetRules(const std::string& service, const Json::Value& rules, Counters counters) {
  std::optional<Layout> wanted = LayoutOf(rules);
  if (!wanted || Contains(service, "\n")) return VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  for (auto& [name, tree] : *wanted) tree.ifindex = if_nametoindex(name.c_str());
  DropVanished(*wanted);

  mkdir(kDirectory, S_IRWXU);
  const UniqueFd lock = LockDirectoryOf(kRecordFile);
  if (!lock) return VKLIB_FAILURE(VKLIB_ERR_WRITE);
  Record record = LoadRecord();
  if (!record.layout.empty() && record.service != service) {
    return wanted->empty() ? 0 : VKLIB_FAILURE(VKLIB_ERR_BAD_PARAMETERS);
  }
  return Install(service, std::move(record.layout), *wanted, counters)
             ? 0
             : VKLIB_FAILURE(VKLIB_ERR_WRITE);
}

}  // namespace

int SocketPriority(int mark) {
  constexpr int kRootHandle = 1 << 16;
  return kRootHandle + ParseNumber<int>(std::to_string(mark), 16).value_or(0);
}

bool IsClassifying() { return Run({kNft, "list", "chain", "inet", "vosktc", "classify"}) == 0; }

}  // namespace vosk::tc

int VOSKSetServiceTcRules(const std::string& service, const Json::Value& rules) {
  return vosk::tc::SetRules(service, rules, vosk::tc::Counters::kKept);
}

int VOSKRenewServiceTcRules(const std::string& service, const Json::Value& rules) {
  return vosk::tc::SetRules(service, rules, vosk::tc::Counters::kRestarted);
}

int VOSKRemoveServiceTcRules(const std::string& service) {
  return VOSKSetServiceTcRules(service, Json::nullValue);
}
