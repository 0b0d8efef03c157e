#include "platform/core/privilege.h"

#include <algorithm>

#include "platform/base/file.h"
#include "platform/base/ipv4.h"
#include "platform/base/line_file.h"
#include "platform/base/name_service.h"
#include "platform/base/text.h"
#include "platform/core/error.h"

namespace {

constexpr char kRulesFile[] = "/usr/vosk/etc/app_privileges";

std::string RuleKey(const std::string& application, uint32_t kind, uint32_t id) {
  return vosk::Format("%s %s %u", application.c_str(),
                      kind == VKLIB_APP_PRIV_USER ? "user" : "group", id);
}

bool Allows(const vosk::LineFile& rules, const std::string& key, std::string_view client) {
  const std::optional<std::string> line = rules.FindLine(key, vosk::Match::kWord);
  if (!line) return false;
  const auto addresses = vosk::SplitWords(vosk::Trim(*line).substr(key.size()));
  return std::any_of(addresses.begin(), addresses.end(), [&](std::string_view address) {
    return address == VKLIB_APP_PRIV_ANY_ADDRESS || address == client;
  });
}

}  // namespace

int VKLIBAppPrivUserHas(const char* user, const char* application, const char* address) {
  if (user == nullptr || application == nullptr || address == nullptr) return 0;
  const std::optional<vosk::Account> account = vosk::FindUser(user);
  const std::optional<vosk::LineFile> rules = vosk::LineFile::Load(kRulesFile);
  if (!account || !rules) return 0;

  const auto allows = [&](uint32_t kind, uint32_t id) {
    return Allows(*rules, RuleKey(application, kind, id), vosk::Unmapped(address));
  };
  const std::vector<gid_t> groups = vosk::GroupsOf(*account);
  return allows(VKLIB_APP_PRIV_USER, account->id) ||
         std::any_of(groups.begin(), groups.end(),
                     [&](gid_t gid) { return allows(VKLIB_APP_PRIV_GROUP, gid); });
}

int VKLIBAppPrivRuleSet(const std::vector<VKLIB_APP_PRIV_RULE>& rules) {
  const vosk::UniqueFd lock = vosk::LockDirectoryOf(kRulesFile);
  std::optional<vosk::LineFile> file = vosk::LineFile::LoadOrEmpty(kRulesFile);
  if (!lock || !file) return VKLIB_FAILURE(VKLIB_ERR_READ);

  for (const VKLIB_APP_PRIV_RULE& rule : rules) {
    const std::string key = RuleKey(rule.application, rule.kind, rule.id);
    if (rule.addresses.empty()) {
      file->RemoveLine(key, vosk::Match::kWord);
    } else {
      file->SetLine(key, vosk::Match::kWord, key + " " + vosk::Join(rule.addresses, " "));
    }
  }
  return file->Save(kRulesFile) ? 0 : VKLIB_FAILURE(VKLIB_ERR_WRITE);
}
