/*
 * Turns the driver's resource values into a range-checked Settings value and applies argument
 * words on top of it. Loading fills file-level variables through the pointers in the resource
 * table, and one shared function then converts them, so both load functions apply the same limits.
 * The argument words change a Settings value that the caller already holds, so they must be
 * applied after loading to win. The variables are shared by the whole process and are used here
 * without a lock.
 */
#include "servers/driver/driver_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "servers/common/peer_start.h"
#include "platform/al_resource.h"
#include "zdb_khu.h"

namespace driver {

namespace {

const char *const kSource = "driver_settings";

char *g_data_dir = nullptr;
char *g_request_log = nullptr;
// Zero is kept apart from the valid 1 to 255, so that settings_of_table can tell "not set" from a
// bad value and stay silent about it.
int32_t g_max_sessions = 0;  // 0: the default of the kind of driver
int32_t g_sql_protocol = 10;
int32_t g_lock_wait = 30000;
int32_t g_notify_commits = 0;
int32_t g_body_wait = 30000;
int32_t g_read_ahead_budget = 8 << 20;

constexpr uint32_t kEnv = AL_RES_ENV;

// Each entry ties a resource name to the variable that receives it. The default texts repeat the
// initial values above (8388608 is 8 << 20), so change both together. The entry with the empty
// name ends the table.
al_resource g_table[] = {
    {"driver_data_dir", &g_data_dir, AL_RES_TEXT | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"driver_request_log", &g_request_log, AL_RES_TEXT | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"driver_max_sessions", &g_max_sessions, AL_RES_INT | kEnv, 0, "0", nullptr, nullptr, nullptr},
    {"driver_sql_protocol", &g_sql_protocol, AL_RES_INT | kEnv, 0, "10", nullptr, nullptr, nullptr},
    {"driver_lock_wait", &g_lock_wait, AL_RES_INT | kEnv, 0, "30000", nullptr, nullptr, nullptr},
    {"driver_notify_commits", &g_notify_commits, AL_RES_INT | kEnv, 0, "0", nullptr, nullptr,
     nullptr},
    {"driver_body_wait", &g_body_wait, AL_RES_INT | kEnv, 0, "30000", nullptr, nullptr, nullptr},
    {"driver_read_ahead_budget", &g_read_ahead_budget, AL_RES_INT | kEnv, 0, "8388608", nullptr,
     nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

bool starts_with(const std::string &word, const char *prefix, std::string *rest) {
    const size_t n = std::strlen(prefix);
    // A word shorter than the prefix compares unequal, so it needs no length check of its own.
    if (word.compare(0, n, prefix) != 0) return false;
    *rest = word.substr(n);
    return true;
}

// The settings of the values the resource table holds now; `sessions` when the table leaves the
// number of sessions to the kind of driver.
Settings settings_of_table(uint32_t sessions) {
    // Starts from the member defaults of Settings. A value out of range is simply not assigned, so
    // the numbers named in the log messages below must match those defaults.
    Settings s;
    s.data_dir = g_data_dir != nullptr ? g_data_dir : "";
    if (s.data_dir.empty()) s.data_dir = std::string(get_khu()) + "/db";
    s.request_log = g_request_log != nullptr ? g_request_log : "";
    s.max_sessions = sessions;
    // With 300 in the table and `sessions` 1, the result is 1 and a log line; with 0 it is 1
    // without one.
    if (g_max_sessions >= 1 && g_max_sessions <= 255) {
        s.max_sessions = static_cast<uint32_t>(g_max_sessions);
    } else if (g_max_sessions != 0) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "driver_max_sessions %d is not between 1 and 255; %u is used", g_max_sessions,
                 sessions);
    }
    if (g_lock_wait >= 0 && g_lock_wait <= 3600000) {
        s.lock_wait = g_lock_wait;
    } else {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "driver_lock_wait %d is not between 0 and 3600000; 30000 is used", g_lock_wait);
    }
    s.notify_commits = g_notify_commits != 0;
    if (g_body_wait >= 1 && g_body_wait <= 3600000) {
        s.body_wait = g_body_wait;
    } else {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "driver_body_wait %d is not between 1 and 3600000; 30000 is used", g_body_wait);
    }
    if (g_read_ahead_budget >= 1) {
        s.read_ahead_budget = static_cast<size_t>(g_read_ahead_budget);
    } else {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "driver_read_ahead_budget %d is not positive; %zu is used", g_read_ahead_budget,
                 s.read_ahead_budget);
    }
    if (g_sql_protocol >= 0) {
        s.sql_protocol = static_cast<uint32_t>(g_sql_protocol);
    } else {
        Log_mesg(kSource, __LINE__, "driver", 0, "driver_sql_protocol %d is negative; 10 is used",
                 g_sql_protocol);
    }
    return s;
}

}  // namespace

Settings load_settings() {
    static bool registered = false;
    if (!registered) {
        // Set only when registration succeeds, so a failed one is tried again at the next call.
        // After a success, later calls only convert what the table holds by then.
        registered = al_register_resource_table(g_table) == 0;
        al_load_resources("lib/defaults/all", g_table);
        // Loaded after the common section, so that the program's own values replace the common
        // ones.
        const std::string own = std::string("lib/defaults/") + al_get_progname();
        if (al_get_progname()[0] != '\0') al_load_resources(own.c_str(), g_table);
    }
    return settings_of_table(1);
}

Settings load_settings_in_process() {
    al_load_resources("lib/defaults/all", g_table);
    Settings s = settings_of_table(255);
    const auto env = [](const char *name) -> std::string {
        const char *v = al_getenv(name, 1);
        return v != nullptr ? v : "";
    };
    // An empty variable counts as unset and leaves the value from the table.
    if (const std::string v = env("DRIVER_DATA_DIR"); !v.empty()) s.data_dir = v;
    if (const std::string v = env("DRIVER_REQUEST_LOG"); !v.empty()) s.request_log = v;
    // Passes through the argument word's parser to share its range check; a refused value such as
    // "300" leaves the earlier one, without a log line.
    if (const std::string v = env("DRIVER_MAX_SESSIONS"); !v.empty())
        apply_setting_word(&s, "-max_sessions=" + v);
    if (const std::string v = env("DRIVER_SQL_PROTOCOL"); !v.empty())
        apply_setting_word(&s, "-sql_protocol=" + v);
    long wait = 0;
    // `wait` is used only after a successful parse, so it can serve both variables.
    if (const std::string v = env("DRIVER_LOCK_WAIT");
        !v.empty() && peer::parse_number(v.c_str(), 0, 3600000, &wait))
        s.lock_wait = static_cast<int>(wait);
    if (const std::string v = env("DRIVER_BODY_WAIT");
        !v.empty() && peer::parse_number(v.c_str(), 1, 3600000, &wait))
        s.body_wait = static_cast<int>(wait);
    return s;
}

bool apply_setting_word(Settings *settings, const std::string &word) {
    std::string value;
    long v = 0;
    if (starts_with(word, "-max_sessions=", &value)) {
        if (!peer::parse_number(value.c_str(), 1, 255, &v)) return false;
        settings->max_sessions = static_cast<uint32_t>(v);
        return true;
    }
    if (starts_with(word, "-sql_protocol=", &value)) {
        // The upper bound matches the signed resource variable, and the cast to uint32_t loses
        // nothing.
        if (!peer::parse_number(value.c_str(), 0, INT_MAX, &v)) return false;
        settings->sql_protocol = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

void apply_setting_words(Settings *settings, const std::string &words) {
    std::string word;
    // Runs one step past the last character, where the end acts as a separator and applies the
    // last word. "-max_sessions=4,-sql_protocol=12" applies the first word at the comma and the
    // second at the end.
    for (size_t i = 0; i <= words.size(); ++i) {
        const char c = i < words.size() ? words[i] : '\0';
        if (c == '\0' || c == '\x01' || c == ' ' || c == ',') {
            // Adjacent separators give empty words, which are skipped. The result is ignored,
            // because the arguments may hold words that are not settings; when a word is repeated,
            // the last valid one wins.
            if (!word.empty()) apply_setting_word(settings, word);
            word.clear();
        } else {
            word += c;
        }
    }
}

}  // namespace driver
