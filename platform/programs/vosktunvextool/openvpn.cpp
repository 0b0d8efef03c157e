#include <algorithm>
#include <cstdlib>
#include <vector>

#include "include/exception.h"
#include "platform/programs/vosktunvextool/verbs.h"
#include "tc/tc_client.h"
#include "utils/cnt_db_helper.h"
#include "utils/log_db_helper.h"
#include "utils/utils.h"
#include "vpn/vpnconf.h"

namespace VOSK::Tunvex::tool {
namespace {

using Record = CntDbHelper::Conf;

std::string Protocol() { return EnumMap<TUNVEX_VPN_TYPE>::ToName(TUNVEX_VPN_OPENVPN); }

std::vector<Record> OnlineRecords() { return CntDbHelper::ListOnline(TUNVEX_VPN_OPENVPN); }

// A failure is only logged: the daemon's next rebuild takes the clients from their records.
void TellTrafficControl(PacketCommand command, const Record& record,
                        const std::string& interface = "") {
  try {
    AskTcServer(
        MakeTcRequest(command, record.username, record.signature, record.protocol, interface),
        "Refused");
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Failed to update the traffic control of [%s]: %s", record.signature.c_str(),
                 error.what());
  }
}

void Close(Record record, bool abnormal) {
  // First, because the client's last bytes are stored only while its record is open.
  TellTrafficControl(TC_DEL_USER, record);
  record.time_stop = -1;
  record.status = abnormal;
  CntDbHelper::UpdateCnt(record);
}

void CloseHolderOf(const std::string& address, bool abnormal) {
  for (const Record& record : OnlineRecords()) {
    if (record.signature == address) Close(record, abnormal);
  }
}

bool IsDeniedDuplicate(const std::string& user) {
  if (!VPNConf("openvpn").GetFlag("deny_duplicate_login")) return false;
  const unsigned account = Utils::GetDBAccountID(TUNVEX_UG_USER, user);
  const std::vector<Record> records = OnlineRecords();
  return std::any_of(records.begin(), records.end(),
                     [&](const Record& record) { return record.aid == account; });
}

int Refuse(const std::string& user, TUNVEX_LOG_MSG reason) {
  LogDbHelper::AddLog(user, LogDbHelper::LEVEL_WARNING, TUNVEX_VPN_OPENVPN, reason);
  return EXIT_FAILURE;
}

}  // namespace

int OpenVpnLogin(Operands operands) {
  const Record record = {.username = operands[0],
                         .protocol = Protocol(),
                         .signature = operands[1],
                         .ip_from = operands[2]};
  if (!Utils::HasPriv(record.username.c_str(), TUNVEX_VPN_OPENVPN, record.ip_from.c_str())) {
    return Refuse(record.username, TUNVEX_MSG_LOGIN_NO_PRIVILEGE);
  }
  // The daemon hands an address out once, so a record that still has it is of a logout that failed.
  CloseHolderOf(record.signature, true);
  if (IsDeniedDuplicate(record.username)) {
    return Refuse(record.username, TUNVEX_MSG_LOGIN_DUPLICATED);
  }
  CntDbHelper::AddCnt(record);
  TellTrafficControl(TC_ADD_USER, record, operands[3]);
  return EXIT_SUCCESS;
}

int OpenVpnLogout(Operands operands) {
  CloseHolderOf(operands[0], false);
  return EXIT_SUCCESS;
}

int OpenVpnLogoutAll(Operands) {
  for (const Record& record : OnlineRecords()) Close(record, true);
  return EXIT_SUCCESS;
}

}  // namespace VOSK::Tunvex::tool
