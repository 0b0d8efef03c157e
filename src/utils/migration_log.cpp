#include <map>
#include <tuple>

#include "platform/core/file.h"
#include "utils/database.h"
#include "utils/log_db_helper.h"
#include "utils/migration.h"
#include "utils/migration_formats.h"

namespace VOSK::Tunvex {
namespace {

constexpr char kOldDatabaseFile[] = TUNVEX_OLD_PACKAGE "/target/var/log/voskvpnlog.db";

struct OldService {
  const char* name;
  TUNVEX_VPN_TYPE type;
};

// By the old log's protocol number.
constexpr OldService kOldServices[] = {{"All services", TUNVEX_VPN_ALL},
                                       {"PPTP", TUNVEX_VPN_PPTP},
                                       {"L2TP", TUNVEX_VPN_L2TP},
                                       {"OpenVPN", TUNVEX_VPN_OPENVPN}};

// Stores each entry of the old log once, however often the migration is run or retried: an entry
// that the log already holds as often as this run has produced it is not stored again. Equal
// entries of the old log, such as two clearings in one second, all stay.
class Writer {
 public:
  void Add(const LogDbHelper::Log& entry, bool admin) {
    const auto key = std::tuple(admin, entry.username, entry.pid, entry.alt_id, entry.level,
                                entry.message, entry.time);
    const uint32_t produced = ++produced_[key];
    if (LogDbHelper::CountSame(entry, admin) < produced) LogDbHelper::AddLog(entry, admin);
  }

 private:
  std::map<std::tuple<bool, std::string, uint32_t, uint32_t, LogDbHelper::LogLevel, std::string,
                      int64_t>,
           uint32_t>
      produced_;
};

struct OldRow {
  // Adds an entry with this row's time, user and level.
  template <class Type, class... Texts>
  void Add(Type service_or_category, TUNVEX_LOG_MSG message, const Texts*... texts) const {
    writer->Add(LogDbHelper::ComposeLog(time, user, level, service_or_category, message, texts...),
                LogDbHelper::kInAdminLog<Type>);
  }

  std::string event;
  std::string user;
  LogDbHelper::LogLevel level;
  OldService service;
  long time;
  Writer* writer;
};

OldRow ReadRow(const DbRow& row, Writer& writer) {
  const auto protocol = row.Number<size_t>("prtltype");
  const std::string user = row.Text("user");
  return {.event = row.Text("event"),
          .user = user == "SYSTEM" ? "admin" : user,
          .level = row.Number<LogDbHelper::LogLevel>("level"),
          .service = kOldServices[protocol < std::size(kOldServices) ? protocol : 0],
          .time = row.Number<long>("time"),
          .writer = &writer};
}

void CarryOver(const OldRow& row) {
  const OldEvent event = ParseOldEvent(row.event);
  const char* from = event.from.c_str();
  switch (event.kind) {
    case OldEvent::STARTED:
      return row.Add(TUNVEX_ADMIN_LOG_SERVICE_CHANGE, TUNVEX_MSG_START_SERVICE, row.service.name);
    case OldEvent::STOPPED:
      return row.Add(TUNVEX_ADMIN_LOG_SERVICE_CHANGE, TUNVEX_MSG_STOP_SERVICE, row.service.name);
    case OldEvent::CONNECTED:
    case OldEvent::DISCONNECTED:
      return row.Add(row.service.type, TUNVEX_MSG_CONNECTION_FROM_AS,
                     event.kind == OldEvent::CONNECTED ? "Connected" : "Disconnected", from,
                     event.as.c_str());
    case OldEvent::KICKED:
      row.Add(row.service.type, TUNVEX_MSG_TERMINATED_BY_ADMIN, from);
      return row.Add(TUNVEX_ADMIN_LOG_CONNECTION, TUNVEX_MSG_TERMINATE_CONNECTION, row.service.name,
                     row.user.c_str(), from);
    case OldEvent::INTERFACE_CHANGED:
      return row.Add(TUNVEX_ADMIN_LOG_SERVICE_CHANGE, TUNVEX_MSG_SETTINGS_CHANGED, row.service.name,
                     row.event.c_str());
    case OldEvent::CLEARED:
      row.Add(TUNVEX_ADMIN_LOG_LOG, TUNVEX_MSG_CLEAR_TRAFFIC_LOG);
      row.Add(TUNVEX_ADMIN_LOG_LOG, TUNVEX_MSG_CLEAR_USER_LOG);
      return row.Add(TUNVEX_ADMIN_LOG_LOG, TUNVEX_MSG_CLEAR_ADMIN_LOG);
    case OldEvent::MISC:
      return row.Add(TUNVEX_ADMIN_LOG_MISC, TUNVEX_MSG_MISC, row.event.c_str());
  }
}

}  // namespace

void Migration::VPNDBMigration() {
  if (VKLIBCFileExist(kOldDatabaseFile) == 0) return;
  Database old({.failed_message = "Failed to list service traffic"}, kOldDatabaseFile);
  Writer writer;
  for (const DbRow& found : old.Run("SELECT * FROM voskvpn_log_tb")) {
    const OldRow row = ReadRow(found, writer);
    try {
      CarryOver(row);
    } catch (const TunvexException&) {
      TUNVEX_LOG(LOG_INFO, "Can not migration item [%s, %s]", row.user.c_str(), row.event.c_str());
    }
  }
}

}  // namespace VOSK::Tunvex
