/*
 * Keeps each client's shaping and forwarding rules, and the blocks on what it may reach, in the
 * package's own iptables chains. Small functions build a rule as a chain and its words, and the
 * same builders serve adding, deleting and replacing, so that a deletion spells a rule as its
 * addition did. Changes for one client run iptables once or twice for each rule; replacing
 * everything writes a single input for iptables-restore instead. Listings go through
 * ParseRuleListing. No state is held here: the firewall itself is asked for what is installed.
 */
#include <set>

#include <boost/lexical_cast.hpp>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/text.h"
#include "tc/tc_machine_control.h"
#include "utils/first_failure.h"
#include "utils/program.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kIptables[] = "/sbin/iptables";
constexpr char kIptablesRestore[] = "/sbin/iptables-restore";
// Under /run, which only root can write.
constexpr char kRestoreInput[] = "/run/tunvex_tc_rules";
// The exit status that Delete accepts as "already gone".
constexpr int kNoSuchRule = 1;
// Waits for the lock that every program which changes the firewall takes, rather than failing
// when another holds it. Any other holder needs it for milliseconds; the wait ends well within
// kFirewallLimit, so that a lock held for longer is reported as such, and no request of the
// traffic-control server waits behind it for more than a few seconds.
constexpr char kWaitForTheLock[] = "--wait=3";

// Lets no hardware accelerator take the flow past the classes.
constexpr char kEcmMark[] = "0x200000/0x200000";

struct Chain {
  const char* table;  // null for the default one
  const char* name;
};

// scripts/firewall.sh makes them.
constexpr Chain kQosChain = {"mangle", "TUNVEX_QOS_POSTROUTING"};
constexpr Chain kForwardChain = {"filter", "TUNVEX_SERVER_FORWARD"};
// Each block goes into both chains. They share a table, so that one COMMIT replaces them together.
constexpr Chain kBlockChains[] = {{nullptr, "TUNVEX_BLOCK_FILTER_INPUT"},
                                  {nullptr, "TUNVEX_BLOCK_FILTER_FORWARD"}};

struct Rule {
  Chain chain;
  std::vector<std::string> words;
};

// A rule, and the log line for when it cannot be added or deleted.
struct Step {
  Rule rule;
  std::string failure;
};

// Returns the exit status; AppendIfMissing and Delete treat a negative one as a failure. The
// arguments point into the rule's own strings, so the rule must outlive the call. Each word is an
// argument of its own, without a shell between.
int Iptables(const char* operation, const Rule& rule) {
  std::vector<const char*> argv = {kIptables, kWaitForTheLock};
  if (rule.chain.table != nullptr) argv.insert(argv.end(), {"-t", rule.chain.table});
  argv.insert(argv.end(), {operation, rule.chain.name});
  for (const std::string& word : rule.words) argv.push_back(word.c_str());
  return RunProgram(kFirewallLimit, argv);
}

void Require(bool done, const std::string& failure) {
  if (!done) TUNVEX_THROW(InternalErrorException(), "%s", failure.c_str());
}

// Does not look for an existing copy: appending the same rule twice leaves two, of which one
// deletion removes one.
void Append(const Step& step) { Require(Iptables("-A", step.rule) == 0, step.failure); }

// A check that could not run, or was cut off, fails the step rather than add the rule twice.
void AppendIfMissing(const Step& step) {
  // Status 0 means that the rule is there and nothing is added; a positive one leads to the
  // append.
  const int status = Iptables("-C", step.rule);
  Require(status >= 0, step.failure);
  if (status != 0) Append(step);
}

void Delete(const Step& step) {
  const int status = Iptables("-D", step.rule);
  Require(status == 0 || status == kNoSuchRule, step.failure);
}

std::vector<FirewallRule> List(const Chain& chain) {
  const char* table = chain.table != nullptr ? chain.table : "filter";
  const std::optional<ProgramOutput> listing =
      ReadProgram(kFirewallLimit, kIptables, kWaitForTheLock, "-t", table, "-S", chain.name);
  if (listing && listing->status == 0) return ParseRuleListing(listing->text);
  TUNVEX_THROW(InternalErrorException(), "Can not list iptable [%s]", chain.name);
}

// A client is the source of what it uploads and the destination of what it downloads.
const char* SideOf(int direction) { return direction == VPN_TRAN_UPLOAD ? "-s" : "-d"; }

// The mark is written in hexadecimal before the colon: 31 becomes "1f:0000", which ParseRule turns
// back into 31.
Rule Classify(int direction, const std::string& address, uint32_t mark) {
  return {kQosChain,
          {SideOf(direction), address + "/32", "-j", "CLASSIFY", "--set-class",
           vosk::Format("%x:0000", mark)}};
}

// Value and mask are the same single bit, so the rule sets that bit and leaves the rest of the
// packet's mark alone.
Rule MarkEcm(int direction, const std::string& address) {
  return {kQosChain, {SideOf(direction), address + "/32", "-j", "MARK", "--set-xmark", kEcmMark}};
}

Rule AcceptForward(const std::string& address) {
  return {kForwardChain, {"-s", address + "/32", "-j", "VOSK_FORWARD_ACCEPT"}};
}

// The complete set for one client: four rules in the mangle table and one in the filter table.
// DelTCIptableRule must cover whatever is added here, or a rule would outlast its client.
std::vector<Step> ClientRules(const std::string& address, uint32_t upload, uint32_t download) {
  return {{Classify(VPN_TRAN_UPLOAD, address, upload), "Can not add iptable upload mark"},
          {Classify(VPN_TRAN_DOWNLOAD, address, download), "Can not add iptable download mark"},
          {MarkEcm(VPN_TRAN_UPLOAD, address), "Can not add iptable upload ECM mark"},
          {MarkEcm(VPN_TRAN_DOWNLOAD, address), "Can not add iptable download ECM mark"},
          {AcceptForward(address), "Can not add iptable forward accept"}};
}

Rule Drop(const Chain& chain, const ClientBlock& block) {
  return {chain, {"-s", block.address, "-d", block.blocked, "-j", "DROP"}};
}

void SetDrop(const Chain& chain, const std::string& address, const std::string& blocked, bool add) {
  const Step step = {Drop(chain, {address, blocked}),
                     vosk::Format("Can not %s blocked address [%s] into iptable ",
                                  add ? "add" : "del", blocked.c_str())};
  add ? AppendIfMissing(step) : Delete(step);
}

// Anything else could carry words, or lines, of its own into iptables-restore's input.
bool IsPlainAddress(const std::string& address) { return vosk::ParseIPv4(address).has_value(); }

bool IsPlainNetwork(const std::string& network) {
  return vosk::ParseIPv4Network(network).has_value();
}

// The start of a table's part of iptables-restore's input, which empties its chains.
std::string Emptied(std::initializer_list<Chain> chains) {
  // The first chain alone decides the table, so the list must not be empty and its chains must
  // share one table. The flush lines are needed because Restore passes --noflush, without which
  // iptables-restore would empty the table's other chains too. For kQosChain the text is
  // "*mangle", then "-F TUNVEX_QOS_POSTROUTING".
  std::string lines =
      vosk::Format("*%s\n", chains.begin()->table != nullptr ? chains.begin()->table : "filter");
  for (const Chain& chain : chains) lines += vosk::Format("-F %s\n", chain.name);
  return lines;
}

std::string ReplacingFailure(const Chain& first, const Chain& second) {
  return vosk::Format("Can not replace iptable [%s] and [%s] rules", first.name, second.name);
}

// A line of that input.
std::string Appended(const Rule& rule) {
  // The words are joined by blanks without quoting, so none may contain a blank or a line break.
  std::string line = std::string("-A ") + rule.chain.name;
  for (const std::string& word : rule.words) line += " " + word;
  return line + "\n";
}

// Each table's part takes effect whole, or not at all.
void Restore(const std::string& input, const std::string& failure) {
  // The program does not run when its input could not be written.
  const bool restored = vosk::ReplaceFile(kRestoreInput, input) &&
                        RunProgram(kFirewallLimit, kIptablesRestore, kWaitForTheLock, "--noflush",
                                   kRestoreInput) == 0;
  // Removed before the outcome is judged, so that a failed restore leaves no input behind. A
  // failed removal is only logged, for the rules may be in force by then.
  if (!vosk::RemoveFile(kRestoreInput)) TUNVEX_ERROR("Failed to remove [%s]: %m", kRestoreInput);
  Require(restored, failure);
}

}  // namespace

void TCMachineController::AddTCIptableRule(const std::string& address, uint32_t upload_mark,
                                           uint32_t download_mark) {
  // Stops at the first failure; the rules added before it stay.
  for (const Step& step : ClientRules(address, upload_mark, download_mark)) Append(step);
}

void TCMachineController::RestoreTCIptableRule(const std::string& address, uint32_t upload_mark,
                                               uint32_t download_mark) {
  for (const Step& step : ClientRules(address, upload_mark, download_mark)) AppendIfMissing(step);
}

void TCMachineController::DelTCIptableRule(int direction, const std::string& address,
                                           const std::string& mark) {
  // The mark comes as decimal text, "31" for the class 1f:0000. Text that is no number throws
  // here, before any rule is deleted.
  std::vector<Step> steps = {
      {Classify(direction, address, boost::lexical_cast<int>(mark)),
       "Can not del iptable mark [" + mark + "]"},
      {MarkEcm(direction, address), vosk::Format("Can not del iptable ECM mark [%s]", kEcmMark)}};
  // There is one forward rule for both directions, and it goes with the upload mark. Removing a
  // client entirely therefore takes a call for each direction, while deleting only the download
  // side leaves it forwarded.
  if (direction == VPN_TRAN_UPLOAD) {
    steps.push_back({AcceptForward(address), "Can not del iptable forward accept"});
  }
  FirstFailure failure;
  // Every step is tried, so that one rule that cannot be deleted does not keep the others in
  // place.
  for (const Step& step : steps) failure.Try([&] { Delete(step); });
  failure.Rethrow();
}

void TCMachineController::FlushTCIptableRule() {
  // One program run for each chain: when the first fails, the second chain keeps its rules.
  for (const Chain& chain : {kQosChain, kForwardChain}) {
    Require(Iptables("-F", {chain}) == 0,
            vosk::Format("Remove iptable [%s] rules fail", chain.name));
  }
}

void TCMachineController::ReplaceTCIptableRule(const std::vector<ClientMarks>& clients) {
  // Two texts, because the chains lie in different tables and each table needs its own part and
  // COMMIT. Without clients both parts only empty their chains.
  std::string marks = Emptied({kQosChain});
  std::string forwards = Emptied({kForwardChain});
  for (const auto& [address, upload, download] : clients) {
    if (!IsPlainAddress(address)) {
      TUNVEX_ERROR("Can not give [%s] its iptable rules: it is no address", address.c_str());
      continue;
    }
    // The chain is told by the address of its name, not by its text. That works because the
    // builders copy the constants above; a Chain made elsewhere with an equal name might not
    // match.
    for (const Step& step : ClientRules(address, upload, download)) {
      (step.rule.chain.name == kForwardChain.name ? forwards : marks) += Appended(step.rule);
    }
  }
  // The tables are committed one after the other, so a failure in the second can leave the first
  // already replaced.
  Restore(marks + "COMMIT\n" + forwards + "COMMIT\n", ReplacingFailure(kQosChain, kForwardChain));
}

void TCMachineController::ReplaceBlockIptableRule(const std::vector<ClientBlock>& blocks) {
  std::string input = Emptied({kBlockChains[0], kBlockChains[1]});
  // The set drops repeated pairs: two blocked names that resolve to the same network give a client
  // one rule in each chain, not two.
  for (const ClientBlock& block : std::set(blocks.begin(), blocks.end())) {
    // One line that iptables-restore refuses would leave every block out.
    if (!IsPlainAddress(block.address) || !IsPlainNetwork(block.blocked)) {
      TUNVEX_ERROR("Can not block [%s] for [%s]: it is no IPv4 network, leave it out",
                   block.blocked.c_str(), block.address.c_str());
      continue;
    }
    for (const Chain& chain : kBlockChains) input += Appended(Drop(chain, block));
  }
  Restore(input + "COMMIT\n", ReplacingFailure(kBlockChains[0], kBlockChains[1]));
}

std::vector<FirewallRule> TCMachineController::ListTCIptableRule() {
  // The forward rules follow the marking ones and carry no class, so their mark is 0.
  std::vector<FirewallRule> rules = List(kQosChain);
  for (FirewallRule& rule : List(kForwardChain)) rules.push_back(std::move(rule));
  return rules;
}

void TCMachineController::HandleBlockIptableRule(const std::string& address,
                                                 const std::string& blocked, bool add) {
  FirstFailure failure;
  // The second chain is tried even when the first fails.
  for (const Chain& chain : kBlockChains)
    failure.Try([&] { SetDrop(chain, address, blocked, add); });
  failure.Rethrow();
}

void TCMachineController::AddBlockIptableRule(const std::string& address,
                                              const std::string& blocked) {
  HandleBlockIptableRule(address, blocked, true);
}

void TCMachineController::DelBlockIptableRule(const std::string& address,
                                              const std::string& blocked) {
  HandleBlockIptableRule(address, blocked, false);
}

void TCMachineController::ClearBlockIptableRule(const std::string& address) {
  FirstFailure failure;
  for (const Chain& chain : kBlockChains) {
    std::vector<FirewallRule> rules;
    // A chain that cannot be listed leaves the rules empty, and the other chain is still cleared.
    failure.Try([&] { rules = List(chain); });
    for (const FirewallRule& rule : rules) {
      if (rule.source != address) continue;
      // The listing leaves out a destination that matches everything.
      const std::string blocked = rule.destination.empty() ? "0.0.0.0/0" : rule.destination;
      // Deletes by the listed destination. One that lost its "/32" still matches, since iptables
      // reads a bare address as a single host.
      failure.Try([&] { SetDrop(chain, address, blocked, false); });
    }
  }
  failure.Rethrow();
}

void TCMachineController::FlushBlockIptableRule() {
  // Throws at the first chain that cannot be emptied, without trying the next.
  for (const Chain& chain : kBlockChains) {
    Require(Iptables("-F", {chain}) == 0, vosk::Format("Remove iptable [%s] fail", chain.name));
  }
}

}  // namespace VOSK::Tunvex
