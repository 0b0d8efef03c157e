// Stands in for the device's hooks of pppd, which record an L2TP client and have tunvexd shape and
// count it while its link is up. pppd knows no client's real address, which the caller gives.
//
//   device-ppp-hook up USER ADDRESS ORIGIN INTERFACE | down ADDRESS

#include <iostream>
#include <string>
#include <vector>

#include "include/exception.h"
#include "tc/tc_client.h"
#include "utils/cnt_db_helper.h"

namespace {

using VOSK::Tunvex::CntDbHelper;

void TellTrafficControl(VOSK::Tunvex::PacketCommand command, const CntDbHelper::Conf& record,
                        const std::string& interface = "") {
  AskTcServer(MakeTcRequest(command, record.username, record.signature, record.protocol, interface),
              "Refused");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace VOSK::Tunvex;
  const std::vector<std::string> words(argv + 1, argv + argc);
  const std::string protocol = EnumMap<TUNVEX_VPN_TYPE>::ToName(TUNVEX_VPN_L2TP);
  try {
    if (words.size() == 5 && words[0] == "up") {
      const CntDbHelper::Conf record = {
          .username = words[1], .protocol = protocol, .signature = words[2], .ip_from = words[3]};
      CntDbHelper::AddCnt(record);
      TellTrafficControl(TC_ADD_USER, record, words[4]);
      return 0;
    }
    if (words.size() == 2 && words[0] == "down") {
      for (CntDbHelper::Conf record : CntDbHelper::ListOnline(TUNVEX_VPN_L2TP)) {
        if (record.signature != words[1]) continue;
        // First, since the last bytes are stored only while the record is open.
        TellTrafficControl(TC_DEL_USER, record);
        record.time_stop = -1;
        CntDbHelper::UpdateCnt(record);
      }
      return 0;
    }
  } catch (const TunvexException& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 2;
}
