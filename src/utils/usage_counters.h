#pragma once

// The keys of the usage counters, by the member of the usage statistics that reports them.
namespace VOSK::Tunvex {

inline constexpr const char* kLogCounters[] = {
    "log_clear_connection",
    "log_clear_user",
    "log_clear_admin",
};

inline constexpr const char* kWebPortalUiCounters[] = {
    "webportal_open_by_go",        "webportal_download_certificate", "sslvpn_connect_from_windows",
    "sslvpn_connect_from_linux",   "sslvpn_connect_from_mac",        "sslvpn_connect_from_ios",
    "sslvpn_connect_from_android",
};

inline constexpr const char* kConnectivityCounters[] = {
    "connection_open_detail",
    "connection_open_history_before_1_day",
    "connection_open_history_before_2_day",
    "connection_open_history_before_3_day",
    "connection_open_history_before_4_day",
    "connection_open_history_before_5_day",
    "connection_open_history_before_6_day",
    "connection_open_history_before_7_day",
};

inline constexpr const char* kUnreportedCounters[] = {
    "log_rotate",
    "sslvpn_autoconnect",
    "sslvpn_autoreconnect",
    "sslvpn_remainconnection",
};

}  // namespace VOSK::Tunvex
