#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "include/exception.h"
#include "platform/base/text.h"
#include "platform/programs/vosktunvextool/verbs.h"
#include "platform/tc/tc.h"
#include "tc/tc.h"
#include "tc/tc_client.h"
#include "utils/json.h"
#include "utils/utils.h"
#include "webportal/webportal.h"

namespace VOSK::Tunvex::tool {
namespace {

constexpr int kRulesPerClient = 5;

// What the firewall holds for one address.
struct ClientRules {
  int count = 0;
  int upload_mark = 0;
  int download_mark = 0;
};

// Holds the kernel's state against the connection records, and not against the daemon's tables,
// which may themselves be what is wrong. Throws the first difference as a TunvexException.
class Inspection {
 public:
  void Run() {
    controller_.GetWanAllIfs(uplinks_);
    controller_.GetLanAllIfs(uplinks_);
    ReadFirewall();

    std::vector<CntDbHelper::Conf> online;
    TCRepository().ListOnlineUser(online);
    std::map<std::string, ClientRules> unclaimed = firewall_;
    std::set<std::string> addresses;
    for (const CntDbHelper::Conf& connection : online) {
      if (MarksOwnSockets(Utils::StringToServiceType(connection.protocol))) continue;
      InspectClient(connection);
      unclaimed.erase(connection.signature);
      addresses.insert(connection.signature);
    }
    if (!unclaimed.empty()) throw TunvexException(unclaimed.begin()->first + " is not online");
    InspectLeftovers(addresses);
    if (!online.empty() && !vosk::tc::IsClassifying())
      throw TunvexException("nothing is classified");
  }

 private:
  // A class of the daemon's tables whose owner has left would come back at the next change, to
  // shape the address's next holder and be counted for it.
  void InspectLeftovers(const std::set<std::string>& online) {
    for (const auto& [mark, owner] : TC::SavedUserMarks()) {
      if (MarksOwnSockets(owner.service) || online.contains(owner.address)) continue;
      throw TunvexException(
          vosk::Format("class %d of %s has no online owner", mark, owner.address.c_str()));
    }
  }

  void ReadFirewall() {
    for (const FirewallRule& rule : controller_.ListTCIptableRule()) {
      const bool upload = !rule.source.empty();
      ClientRules& client = firewall_[upload ? rule.source : rule.destination];
      ++client.count;
      if (rule.mark != 0) (upload ? client.upload_mark : client.download_mark) = rule.mark;
    }
  }

  void InspectClient(const CntDbHelper::Conf& connection) {
    const std::string& address = connection.signature;
    const std::string own = controller_.FindServiceInterface(address, connection.protocol);
    // A record that has outlived its link: no rebuild would give it rules.
    if (own.empty() && !firewall_.contains(address)) return;

    const ClientRules& rules = firewall_[address];
    if (rules.count != kRulesPerClient)
      throw TunvexException(address + " lacks its firewall rules");
    RequireClass(own, rules.download_mark, address);
    for (const std::string& uplink : uplinks_) RequireClass(uplink, rules.upload_mark, address);
  }

  void RequireClass(const std::string& interface, int mark, const std::string& address) {
    const auto [classes, unread] = classes_.try_emplace(interface);
    if (unread) controller_.GetInterfacesTrafficData(interface, classes->second);
    if (std::none_of(classes->second.begin(), classes->second.end(),
                     [&](const auto& counter) { return counter.first == mark; })) {
      throw TunvexException(address + " has no class on [" + interface + "]");
    }
  }

  TCMachineController controller_;
  std::vector<std::string> uplinks_;
  std::map<std::string, ClientRules> firewall_;
  std::map<std::string, ClassBytes> classes_;
};

}  // namespace

int PrintSocketMarks(Operands operands) {
  const TCPacket marks =
      AskTcServer(MakeTcRequest(TC_GET_USER_MARK, operands[0], operands[1], operands[2]),
                  "No marks were given");
  printf("%d\n%d\n%d\n", SO_PRIORITY, vosk::tc::SocketPriority(marks.upload_mark),
         vosk::tc::SocketPriority(marks.download_mark));
  return EXIT_SUCCESS;
}

int DeleteTcUser(Operands operands) {
  AskTcServer(MakeTcRequest(TC_DEL_USER, operands[0], operands[1], operands[2]),
              "The user's rules were not deleted");
  return EXIT_SUCCESS;
}

int CheckTcRules(Operands /*none*/) {
  try {
    Inspection().Run();
  } catch (const TunvexException& error) {
    printf("TC is out of order: %s\n", error.what());
    return EXIT_FAILURE;
  }
  printf("%s\n", kTcWorksWell);
  return EXIT_SUCCESS;
}

int CheckPortalMarks(Operands /*none*/) {
  const std::optional<Json::Value> reply =
      ParseJson(WebPortal::SendCmdToReverseProxy("check_tc", ""));
  return reply && Member(*reply, "success") == true ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace VOSK::Tunvex::tool
