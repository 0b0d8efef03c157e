#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/db_base.h"
#include "utils/utils.h"

namespace VOSK::Tunvex {

// An address that the targets must not reach: an IPv4 network or a host name (IsBlockAddress).
struct BlockPolicy {
  virtual ~BlockPolicy() = default;

  bool IsValid() const { return !policy_name.empty() && !block_address.empty(); }

  uint32_t bai_id = 0;  // 0: a new policy
  std::string policy_name;
  std::string block_address;
  std::vector<UserTarget> targets;
};

// The block policies. Failures are thrown as TunvexException, and leave the output as it was.
//
// Adding and deleting skip an invalid policy. One that the database refuses is undone as a whole,
// and DBException follows once the others are stored; any other failure stores nothing.
class BlockDbHelper {
 public:
  virtual ~BlockDbHelper() = default;

  // Those that have a target.
  static void ListBlockPolicy(std::vector<BlockPolicy>& out);
  // Edits the policy with that id or makes a new one; the targets join every policy of its name.
  // A valid policy whose address is of another form stores nothing of the call.
  static void AddBlockPolicy(const std::vector<BlockPolicy>& policies);
  // Removes the given targets, and the policy with its last one.
  static void DelBlockPolicy(const std::vector<BlockPolicy>& policies);
  // What is blocked for the user or for one of its groups, each address once. Nothing for "admin".
  static void GetUserBlockAddressList(const std::string& user, std::vector<std::string>& out);
  static void FetchBlockPolicy(const DbResult& rows, std::vector<BlockPolicy>& out);
};

}  // namespace VOSK::Tunvex
