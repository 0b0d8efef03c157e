/*
 * Stores the limit first, starts the daemon next, and then records each connection before asking
 * the daemon to add its user. The daemon is optional so that its start can wait for that setup.
 */
#pragma once

#include <optional>
#include <string>

#include "include/paths.h"
#include "support/traffic_control.h"
#include "tc/tc_client.h"

namespace VOSK::Tunvex::bench {

// A running daemon with 200 limited OpenVPN clients, from 10.8.0.2 up. Needs the device's network.
class OnlineClients {
 public:
  static constexpr int kCount = 200;

  OnlineClients() {
    test::AddPlainClients();
    test::Limit({TUNVEX_UG_GROUP, "staff"}, 1000);
    daemon_.emplace(kTcSocket);
    for (int i = 0; i < kCount; ++i) {
      test::AddConnection("alice", TUNVEX_VPN_OPENVPN, Address(i));
      Ask(TC_ADD_USER, i);
    }
  }

  static std::string Address(int client) { return "10.8.0." + std::to_string(2 + client); }

  static void Ask(PacketCommand command, int client = 0) {
    AskTcServer(MakeTcRequest(command, "alice", Address(client), test::kOpenVpn, "tun0"),
                "Refused");
  }

 private:
  std::optional<test::Daemon> daemon_;
};

}  // namespace VOSK::Tunvex::bench
