#pragma once

#include <string>

#include <json/value.h>

// Traffic shaping on HTB. A rule set is an array with one entry for each interface:
//
//   {"interface": "eth0", "maximum": 125000,
//    "rule": [{"mark": 509, "parent": 502, "guaranteed": 1, "maximum": 1000, "priority": 2}]}
//
// Every rate is in kilobytes of 1000 bytes a second, headers included: 1000 is 8 Mbit/s. A rule's
// "maximum" of 0 leaves it only the interface's. "parent" is the mark of a rule whose own parent is
// 0. Guaranteed rates are never checked against the link's, and virtual interfaces are shaped like
// real ones, so "ignore_guaranteed" and "tc_type" are not read.
//
// Each rule is one class, which tc lists as 1:MARK. A packet gets there with the iptables target
// CLASSIFY and the mark in hexadecimal (1fd:0 for 509), or from a socket with the priority that
// vosk::tc::SocketPriority gives. Other packets are not shaped.
//
// An interface has one root, so the rules of one service are in force at a time. The operations
// answer 0, or a negative number for a failure, and wait for each other across processes.

// Changes only what differs from the installed set: a class that keeps its parent keeps its
// counters. Interfaces that do not exist are passed over. A null set removes the rules.
int VOSKSetServiceTcRules(const std::string& service, const Json::Value& rules);
// The same, for marks that have new owners: each class of a rule below another rule's starts from
// no bytes, and is missing only while it is made again, with every other class in force.
int VOSKRenewServiceTcRules(const std::string& service, const Json::Value& rules);
int VOSKRemoveServiceTcRules(const std::string& service);

namespace vosk::tc {

// A class's minor is its mark's decimal digits, and a minor has room for four.
inline constexpr int kFirstMark = 500;
inline constexpr int kLastMark = 9999;

// The value of SO_PRIORITY that puts a socket's packets into the class of `mark`.
int SocketPriority(int mark);

// Whether the firewall still leads classified packets to their classes.
bool IsClassifying();

}  // namespace vosk::tc
