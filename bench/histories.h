#pragma once

#include <filesystem>
#include <string>

#include "figure.h"
#include "include/paths.h"
#include "platform/base/text.h"
#include "support/device.h"

// For the figures that compare one piece of work on a long stored history and on a short one.
namespace VOSK::Tunvex::bench {

inline constexpr int kFirstUid = 2000;
inline constexpr int kFirstAid = 100;

// The users user0, user1 and so on, on the device and in the database.
inline void AddUsers(int count) {
  test::Shell(
      vosk::Format("for i in $(seq 0 %d); do echo \"user$i:x:$((%d + i)):100::/:/bin/false\"; done "
                   ">>/etc/passwd",
                   count - 1, kFirstUid));
  test::Query(
      vosk::Format("INSERT INTO account SELECT %d + value, 0, %d + value, 'user' || value "
                   "FROM generate_series(0, %d)",
                   kFirstAid, kFirstUid, count - 1));
}

// Two copies of the package database, of which one at a time is in its place.
class Histories {
 public:
  // `fill` adds a history of the given size to the database as it is now.
  template <class Fill>
  Histories(int long_size, int short_size, Fill fill) {
    test::Query("PRAGMA wal_checkpoint(TRUNCATE)");  // a killed writer leaves its log behind
    std::filesystem::copy_file(kDatabaseFile, long_);
    std::filesystem::rename(kDatabaseFile, short_);
    With(long_, [&] { fill(long_size); });
    With(short_, [&] { fill(short_size); });
  }

  // They take turns, so that a change in the machine's load hits both.
  template <class Work>
  void Compare(const char* name, int runs, Work work) const {
    std::vector<double> on_long;
    std::vector<double> on_short;
    for (int run = 0; run < runs; ++run) {
      With(long_, [&] { on_long.push_back(Milliseconds(work)); });
      With(short_, [&] { on_short.push_back(Milliseconds(work)); });
    }
    PrintFigure(name, Median(on_long), Median(on_short), "ms");
  }

 private:
  // No connection is open between operations, so the one file is all of a database.
  template <class Work>
  static void With(const std::string& copy, Work work) {
    std::filesystem::rename(copy, kDatabaseFile);
    work();
    std::filesystem::rename(kDatabaseFile, copy);
  }

  std::string long_ = std::string(kDatabaseFile) + ".long";
  std::string short_ = std::string(kDatabaseFile) + ".short";
};

}  // namespace VOSK::Tunvex::bench
