// The database resource table and its loading.
#include "dbclient/c_dbres.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zdb_errno.h"

extern "C" {

int32_t dbres_ssts_set_rows = -1;
int32_t dbres_zdb_max_server_schedule = -1;
int32_t dbres_rds_full = 5;
int32_t dbres_zt_sql_trace = 0;
int32_t dbres_use_shm_info = 1;
int32_t dbres_zdb_debug = 0;
char *dbres_zdb_driver = nullptr;
int32_t dbres_dbcinit = -1;
int32_t dbres_audit_per_compnr = 0;
int32_t dbres_vorn_sql_trace = 0;
int32_t dbres_vorn_sql_stmt_cache_size = -1;
int32_t dbres_vorn_sql_cacherows = -1;
int32_t dbres_vorn_sql_soft_close_delay = -1;
int32_t dbres_ipc_start_timeout = -1;
int32_t dbres_ipc_login_timeout = -1;
int32_t dbres_zdb_reply_wait = 300;
int32_t dbres_zdb_reply_grace = 5;

}  // extern "C"

namespace {

constexpr uint32_t kEnv = AL_RES_ENV;

al_resource g_table[] = {
    {"ssts_set_rows", &dbres_ssts_set_rows, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr, nullptr},
    {"zdb_max_server_schedule", &dbres_zdb_max_server_schedule, AL_RES_INT | kEnv, 0, "-1", nullptr,
     nullptr, nullptr},
    {"rds_full", &dbres_rds_full, AL_RES_INT | kEnv, 0, "5", nullptr, nullptr, nullptr},
    {"zt_sql_trace", &dbres_zt_sql_trace, AL_RES_LONG | AL_RES_OCTAL | AL_RES_RUNTIME | kEnv, 0,
     "0", nullptr, nullptr, nullptr},
    {"use_shm_info", &dbres_use_shm_info, AL_RES_INT | kEnv, 0, "1", nullptr, nullptr, nullptr},
    {"zdb_debug", &dbres_zdb_debug, AL_RES_LONG | AL_RES_OCTAL | AL_RES_RUNTIME | kEnv, 0, "0",
     nullptr, nullptr, nullptr},
    {"zdb_driver", &dbres_zdb_driver, AL_RES_TEXT | kEnv, 0, "", nullptr, nullptr, nullptr},
    {"dbcinit", &dbres_dbcinit, AL_RES_INT | AL_RES_OCTAL | kEnv, 0, "-1", nullptr, nullptr,
     nullptr},
    {"audit_per_compnr", &dbres_audit_per_compnr, AL_RES_INT | kEnv, 0, "0", nullptr, nullptr,
     nullptr},
    {"vorn_sql_trace", &dbres_vorn_sql_trace, AL_RES_INT | AL_RES_OCTAL | AL_RES_RUNTIME | kEnv, 0,
     "0", nullptr, nullptr, nullptr},
    {"vorn_sql_stmt_cache_size", &dbres_vorn_sql_stmt_cache_size, AL_RES_INT | kEnv, 0, "-1",
     nullptr, nullptr, nullptr},
    {"vorn_sql_cacherows", &dbres_vorn_sql_cacherows, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr,
     nullptr},
    {"vorn_sql_soft_close_delay", &dbres_vorn_sql_soft_close_delay, AL_RES_INT | kEnv, 0, "-1",
     nullptr, nullptr, nullptr},
    // Seconds a start waits for its driver to connect; none (-1) waits as long as any wait for a
    // peer (zdb_reply_wait).
    {"ipc_start_timeout", &dbres_ipc_start_timeout, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr,
     nullptr},
    // Seconds a login of a remote start waits for its peer's answers; none (-1) waits as long as
    // any wait for a peer (zdb_reply_wait).
    {"ipc_login_timeout", &dbres_ipc_login_timeout, AL_RES_INT | kEnv, 0, "-1", nullptr, nullptr,
     nullptr},
    // The connection-level bound: seconds a wait for a driver's reply (or for any peer of a
    // connection) may last when no statement time-out bounds it; then the connection is given up.
    {"zdb_reply_wait", &dbres_zdb_reply_wait, AL_RES_INT | kEnv, 0, "300", nullptr, nullptr,
     nullptr},
    // Seconds a wait for a reply may last beyond the time-out of the statement it serves. Five;
    // tests set less, so that a case of a statement time-out does not wait five seconds.
    {"zdb_reply_grace", &dbres_zdb_reply_grace, AL_RES_INT | kEnv, 0, "5", nullptr, nullptr,
     nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

bool g_registered = false;

// The table is registered on first use (defaults set) so that the accessors give sound values
// before logon; load_db_resources then lays the files over it.
void ensure_registered() {
    if (g_registered) return;
    if (al_register_resource_table(g_table) == 0) g_registered = true;
}

bool in_table(const std::string &name) {
    for (al_resource *r = g_table; r->name != nullptr && r->name[0] != '\0'; ++r)
        if (name == r->name) return true;
    return false;
}

// Splits update commands into single commands the way the resource layer reads them: words
// separated by white space, a quoted value keeping its blanks.
std::vector<std::string> split_commands(const char *commands) {
    std::vector<std::string> out;
    const char *p = commands;
    while (*p != '\0') {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') break;
        std::string word;
        while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') word += *p++;
        if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) word += *p++;  // operator
        if (*p == '"' || *p == '\'') {
            const char mark = *p;
            word += *p++;
            while (*p != '\0' && *p != mark) word += *p++;
            if (*p == mark) word += *p++;
        }
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) word += *p++;
        out.push_back(word);
    }
    return out;
}

std::string command_name(const std::string &command) {
    std::string name;
    for (char c : command) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') break;
        name += c;
    }
    return name;
}

// Follows the environment variable of a record that a caller reads at run time: when the
// variable is set, not empty and differs from the last text taken from it, the record is set
// from it again.
int32_t env_followed(const char *name, int32_t *variable, std::string &last_seen) {
    ensure_registered();
    al_resource *r = al_find_resource(name, 0);
    if (r == nullptr) return *variable;
    const char *v = al_resource_getenv(r);
    if (v != nullptr && *v != '\0' && last_seen != v) {
        last_seen = v;
        al_set_resource(name, v, 1);
    }
    return *variable;
}

}  // namespace

extern "C" {

al_resource *db_resource_table(void) {
    return g_table;
}

int load_db_resources(void) {
    int count = 0;
    int n = al_load_resources("lib/defaults/db_resource", g_table);
    if (n > 0) count += n;
    const char *user_file = std::getenv("USR_DBC_RES");
    if (user_file != nullptr && *user_file != '\0') {
        std::string path = user_file;
        if (path[0] == '/') path = "@" + path;
        n = al_load_resources(path.c_str(), g_table);
        if (n > 0) count += n;
    }
    ensure_registered();
    return count;
}

int update_db_resources(const char *commands) {
    if (commands == nullptr) return 0;
    ensure_registered();
    const std::vector<std::string> list = split_commands(commands);
    int applied = 0;
    for (const std::string &c : list)
        if (in_table(command_name(c)) && al_update_resources(c.c_str(), g_table) == 0) ++applied;
    if (applied > 0) return applied;
    for (const std::string &c : list)
        if (al_update_resources(c.c_str(), nullptr) == 0) ++applied;
    return applied;
}

int set_db_resource_callback(const char *name, al_resource_change_fn callback) {
    ensure_registered();
    if (al_set_resource_callback(name, callback, g_table) < 0) {
        zdb_errno = 215;
        return -1;
    }
    return 0;
}

int32_t db_resource_vorn_sql_trace(void) {
    static std::string last;
    return env_followed("vorn_sql_trace", &dbres_vorn_sql_trace, last);
}

int32_t db_resource_zt_sql_trace(void) {
    static std::string last;
    return env_followed("zt_sql_trace", &dbres_zt_sql_trace, last);
}

int32_t db_resource_rds_full(void) {
    ensure_registered();
    return dbres_rds_full;
}

int32_t db_resource_stmt_cache_size(void) {
    ensure_registered();
    return dbres_vorn_sql_stmt_cache_size;
}

int32_t db_resource_cacherows(void) {
    ensure_registered();
    return dbres_vorn_sql_cacherows;
}

int32_t db_resource_soft_close_delay(void) {
    ensure_registered();
    return dbres_vorn_sql_soft_close_delay;
}

}  // extern "C"
