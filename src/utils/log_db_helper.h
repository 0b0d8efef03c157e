#pragma once

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "include/enum_utilities.h"
#include "utils/paging.h"

namespace VOSK::Tunvex {

// The two event logs: what happened to a user's connections, and (`admin`) what administrators did.
// Failures are thrown as TunvexException, and leave the output as it was.
class LogDbHelper {
 public:
  // Stored as it is, also when it is none of these.
  enum LogLevel : uint32_t { LEVEL_INFO, LEVEL_WARNING, LEVEL_ERROR };

  struct Log {
    uint32_t aid = 0;
    std::string username;
    uint32_t pid = 0;     // user log: the TUNVEX_VPN_TYPE
    uint32_t alt_id = 0;  // admin log: the TUNVEX_ADMIN_LOG_TYPE
    std::string message;
    LogLevel level = LEVEL_INFO;
    int64_t time = -1;  // -1: now

    void Clear() { *this = Log(); }
    bool IsValid() const { return !username.empty() && !message.empty(); }
  };

  struct SearchCond : Paging {
    static constexpr std::string_view LogSortColumnWhitelist[] = {"aid",   "name",    "pid",
                                                                  "level", "message", "time"};
    static constexpr uint32_t kAllTypes = 9;

    uint32_t type = kAllTypes;  // a service or a category
    std::string keyword;        // anywhere in the message or, in the user log, the user's name

    void Clear() { *this = SearchCond(); }
    bool IsValid() const { return SortsByOneOf(LogSortColumnWhitelist); }
    std::string GetSqlCond(const DbBase& db, bool admin) const;
  };

  virtual ~LogDbHelper() = default;

  static void AddLog(const Log& entry, bool admin);

  // Whether an entry of this kind, a service or a category, belongs in the admin log.
  template <class Type>
  static constexpr bool kInAdminLog = std::same_as<Type, TUNVEX_ADMIN_LOG_TYPE>;

  // A service picks the user log and a category the admin log. One C string follows for each "%s"
  // of the message, or TunvexException is thrown; the text is cut after 511 bytes. A time of 0
  // means now.
  template <class Type, class... Texts>
  static void AddLog(const std::string& user, LogLevel level, Type service_or_category,
                     TUNVEX_LOG_MSG message, const Texts*... texts) {
    AddLog(0, user, level, service_or_category, message, texts...);
  }
  template <class Type, class... Texts>
  static void AddLog(long time, const std::string& user, LogLevel level, Type service_or_category,
                     TUNVEX_LOG_MSG message, const Texts*... texts) {
    AddLog(ComposeLog(time, user, level, service_or_category, message, texts...),
           kInAdminLog<Type>);
  }
  static void AddLog(bool admin, long time, const std::string& user, LogLevel level,
                     TUNVEX_VPN_TYPE service, TUNVEX_ADMIN_LOG_TYPE category,
                     TUNVEX_LOG_MSG message, va_list arguments);

  // The entry that AddLog stores for these arguments. A null pointer is no text.
  template <std::same_as<char>... Texts>
  static Log ComposeLog(long time, const std::string& user, LogLevel level, TUNVEX_VPN_TYPE service,
                        TUNVEX_LOG_MSG message, const Texts*... texts) {
    return ComposeFormatted(time, user, level, service, TUNVEX_ADMIN_LOG_UNKNOWN,
                            (0 + ... + (texts != nullptr)), message, texts...);
  }
  template <std::same_as<char>... Texts>
  static Log ComposeLog(long time, const std::string& user, LogLevel level,
                        TUNVEX_ADMIN_LOG_TYPE category, TUNVEX_LOG_MSG message,
                        const Texts*... texts) {
    return ComposeFormatted(time, user, level, TUNVEX_VPN_UNKNOWN, category,
                            (0 + ... + (texts != nullptr)), message, texts...);
  }
  // Here the caller must pass a text for each "%s" of the message.
  static Log ComposeLog(long time, const std::string& user, LogLevel level, TUNVEX_VPN_TYPE service,
                        TUNVEX_ADMIN_LOG_TYPE category, TUNVEX_LOG_MSG message, va_list arguments);

  // How many entries of the log equal `entry` in all but their place: lets a caller that may
  // repeat its work store nothing twice.
  static uint32_t CountSame(const Log& entry, bool admin);

  static void ListLog(std::vector<Log>& out, bool admin, const SearchCond& cond);
  static uint32_t CountLog(bool admin, const SearchCond& cond);
  static void ClearEventLogDb(bool admin);

 private:
  // Checks that `texts` follow, as many as the message takes.
  static Log ComposeFormatted(long time, const std::string& user, LogLevel level,
                              TUNVEX_VPN_TYPE service, TUNVEX_ADMIN_LOG_TYPE category, int texts,
                              int message, ...);
};

}  // namespace VOSK::Tunvex
