/*
 * Reads the firewall's count of dropped plain L2TP and composes the shell bodies that answer in
 * place of accel-cmd.
 */
#include "support/ppp.h"

namespace VOSK::Tunvex::test {

int PlainL2tpDropped() {
  // Adds up the packet column, which -x prints as exact numbers. The "n + 0" prints 0 when no rule
  // matches, so stoi still gets a number.
  return std::stoi(
      Shell("iptables -v -x -n -L INPUT | awk '/dpt:1701 policy match dir in pol none/ "
            "{ n += $1 } END { print n + 0 }'"));
}

namespace {

// printf repeats its format for each further argument, so a quoted row appended to this becomes
// one more line of the table.
constexpr char kAccelCmdHeader[] = "printf '%s\\n' ' ifname | ip' '--------+---------'";

}  // namespace

std::string AccelCmdListing(const Lines& rows) {
  std::string body = kAccelCmdHeader;
  for (const std::string& row : rows) body += " '" + row + "'";
  return body;
}

std::string AccelCmdHoldingEveryAddress(const std::string& terminate) {
  // The address comes as a regular expression that only it matches: "^10\.0\.0\.1$".
  return std::string("if [ \"$1\" = show ]; then\n  ") + kAccelCmdHeader +
         " \" ppp0   | $(printf %s \"$6\" | tr -d '^$\\\\')\"\nelse\n  " + terminate + "\nfi";
}

}  // namespace VOSK::Tunvex::test
