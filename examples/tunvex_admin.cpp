// What an administrator's web interface would do through the library, as a command. Needs root.

#include <ctime>
#include <iostream>

#include "include/exception.h"
#include "include/paths.h"
#include "platform/core/privilege.h"
#include "platform/trafficreport/report_plugin.h"
#include "traffic/traffic_db_helper.h"
#include "utils/applications.h"
#include "utils/utils.h"
#include "vpn/l2tp_server.h"
#include "vpn/openvpn_server.h"

using namespace VOSK::Tunvex;

namespace {

// Reads the key from the first line of standard input, which keeps it out of the process's
// arguments. The configuration must be saved before the restart, and the address is printed last
// because the restart fills it in.
void EnableL2tp() {
  L2TPServer server;
  server.enable = true;
  std::getline(std::cin, server.psk);
  server.SaveConfig();
  server.Restart();  // obtains the server's address from tunvexd
  std::cout << server.server_ip << '\n';
}

void EnableOpenVpn() {
  OpenVPNServer server;
  server.enable = true;
  server.SaveConfig();
  server.Restart();
  // The archive is made after the configuration is saved, and its path is printed only if that
  // succeeded.
  if (!server.ZipCreate()) throw TunvexException("no archive for the clients");
  std::cout << TUNVEX_TARGET "/etc/openvpn/keys/openvpn.zip\n";
}

void Grant(const std::string& user) {
  unsigned uid = 0;
  Utils::TransAccount(TUNVEX_UG_USER, user, uid);
  // One rule for one user and one application: it opens OpenVPN from any address and says nothing
  // about the other services.
  const VKLIB_APP_PRIV_RULE rule = {
      VKLIB_APP_PRIV_USER, uid, ApplicationOf(TUNVEX_VPN_OPENVPN), {VKLIB_APP_PRIV_ANY_ADDRESS}};
  if (VKLIBAppPrivRuleSet({rule}) < 0) throw TunvexException("the privilege was not stored");
}

// Holds from the user's next login.
void Limit(const std::string& user, uint32_t kilobytes_per_second) {
  // One policy for all services, with this user as its only target. The name is built from the
  // user's, so "bob" gives "Limit of bob".
  TrafficPolicy policy;
  policy.policy_name = "Limit of " + user;
  policy.service = "all";
  policy.speed_limit = kilobytes_per_second;
  policy.targets = {{TUNVEX_UG_USER, user}};
  TrafficDbHelper::AddTrafficPolicy({policy});
}

void ListConnections() {
  for (const CntDbHelper::Conf& connection : CntDbHelper::ListOnline()) {
    std::cout << connection.username << " over " << connection.protocol << " from "
              << connection.ip_from << " as " << connection.signature << '\n';
  }
}

void ListSamples() {
  std::vector<TrafficDbHelper::TrafficServiceConf> samples;
  // The bounds are Unix times in seconds, passed as decimal text, and cover the last 3600 seconds.
  TrafficDbHelper::ListServiceTraffic(samples, std::to_string(time(nullptr) - 3600),
                                      std::to_string(time(nullptr)));
  for (const auto& sample : samples) {
    // Samples during which nobody was online are left out.
    if (sample.online_user == 0) continue;
    std::cout << EnumMap<TUNVEX_VPN_TYPE>::ToName(static_cast<TUNVEX_VPN_TYPE>(sample.pid)) << ": "
              << sample.upload << " bytes up and " << sample.download << " down in "
              << sample.period << " s\n";
  }
}

void ReportToday() {
  const time_t now = time(nullptr);
  tm day{};
  localtime_r(&now, &day);
  // Gives local midnight so many days from today, in milliseconds. mktime carries a day past the
  // month's end, so 31 January plus 1 becomes 1 February. With tm_isdst at -1 it works out summer
  // time for that date itself, so a day of 23 or 25 hours still gets its true bounds.
  const auto midnight_ms = [&](int days_on) {
    tm midnight = {.tm_mday = day.tm_mday + days_on,
                   .tm_mon = day.tm_mon,
                   .tm_year = day.tm_year,
                   .tm_isdst = -1};
    return uint64_t{1000} * mktime(&midnight);
  };
  const vosk::trafficreport::ReportPlugin plugin(TUNVEX_TARGET "/lib/libvosktunvex.so");
  const auto generator = plugin.CreateGenerator();
  // The end is the coming midnight, so the report covers the whole calendar day although part of
  // it may lie ahead.
  generator->Execute({.start = midnight_ms(0), .end = midnight_ms(1)});
  std::cout << generator->Get()->document.toStyledString();
}

// Ends each of the user's OpenVPN connections, as there may be several, and leaves those over
// other protocols alone. A user with none is no error: the command then does nothing and succeeds.
void Kick(const std::string& user) {
  for (const CntDbHelper::Conf& connection : CntDbHelper::ListOnline(TUNVEX_VPN_OPENVPN)) {
    if (connection.username == user) OpenVPNServer().KickConnection(connection);
  }
}

// False for a command line that is none of these.
bool Run(const std::vector<std::string>& words) {
  // The operand count must match exactly. "limit bob 500" is three words and passes with 2
  // operands, while "limit bob" matches nothing and leads to the usage text.
  const auto is = [&](const char* verb, size_t operands) {
    return words.size() == operands + 1 && words[0] == verb;
  };
  if (is("l2tp", 0))
    EnableL2tp();
  else if (is("openvpn", 0))
    EnableOpenVpn();
  else if (is("grant", 1))
    Grant(words[1]);
  else if (is("limit", 2))
    Limit(words[1], std::stoul(words[2]));
  else if (is("connections", 0))
    ListConnections();
  else if (is("samples", 0))
    ListSamples();
  else if (is("report", 0))
    ReportToday();
  else if (is("kick", 1))
    Kick(words[1]);
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The exit status is 0 for success, 2 for a command line that Run does not know and 1 for a
  // failure. A limit that is not a number counts as a failure, since stoul throws.
  try {
    if (Run({argv + 1, argv + argc})) return 0;
    std::cerr << "Usage: tunvex-admin l2tp <KEY_FILE | openvpn | grant USER | limit USER KB_PER_S\n"
                 "                    | connections | samples | report | kick USER\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "Failed: " << error.what() << " (the system log has the details)\n";
    return 1;
  }
}
