// The driver's settings. They come, later ones winning, from
//   - the resources of "lib/defaults/all" and "lib/defaults/<server name>" (the program name the
//     client starts the driver under is its logical server name), each overridden by the
//     environment variable of its upper-cased name:
//       driver_data_dir       folder of the database files ("" : "<installation root>/db")
//       driver_request_log    file that gets one line per request answered ("" : none)
//       driver_max_sessions   sessions accepted at a time, 1 to 255 (a driver program: 1, so
//                             that the client starts one driver process per session and no
//                             session waits for a lock that another session of its own driver
//                             holds; a driver inside the client's process: 255)
//       driver_sql_protocol   SQL protocol reported in the attach reply (10)
//       driver_lock_wait      milliseconds a write waits for another process's write
//                             transaction before it fails with the lock error, 0 to 3600000
//                             (30000)
//       driver_body_wait      milliseconds the driver waits for the rest of a request once
//                             its type byte arrived, 1 to 3600000 (30000); a classic view message
//                             (which has no length of its own) that does not end in time is
//                             answered with an error, a request of any other kind ends the
//                             connection (logged)
//       driver_read_ahead_budget bytes of rows a client's SQL statements hold read ahead of their
//                             fetches at most, 1 or more (8388608, SqlAgent::kReadAheadBudget);
//                             for tests, which lower it to reach the bound with a few rows
//       driver_notify_commits 1: a commit reply lists the tables and companies the transaction
//                             changed (the transaction notification of an audit server), for
//                             tests; 0 (the default): every commit reply says -1, none
//   - the driver's own start arguments "-max_sessions=<n>" and "-sql_protocol=<n>";
//   - the same words among the arguments of the table definition's server specification, which
//     the client sends before it attaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace driver {

struct Settings {
    std::string data_dir;     // never empty once loaded
    std::string request_log;  // "" : no request log
    uint32_t max_sessions = 1;
    uint32_t sql_protocol = 10;
    int lock_wait = 30000;  // milliseconds
    bool notify_commits = false;
    int body_wait = 30000;                       // milliseconds
    size_t read_ahead_budget = size_t{8} << 20;  // bytes
};

// Reads the resources (after the logger's set-up named the program). Values out of range are
// logged and replaced by the default.
Settings load_settings();

// The same for a driver inside the client's process, whose program name is the client's: from
// "lib/defaults/all" and the environment only. The resource table is not registered with the
// client's resources, which would keep pointers into the driver library after it is unloaded.
Settings load_settings_in_process();

// Applies one argument word ("-max_sessions=<n>", "-sql_protocol=<n>"); other words and values
// out of range change nothing. True when the word was one of these and applied.
bool apply_setting_word(Settings *settings, const std::string &word);

// The server specification's arguments: words separated by byte 0x01, blanks or commas.
void apply_setting_words(Settings *settings, const std::string &words);

}  // namespace driver
