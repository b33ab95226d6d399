// The library's demo: starts the library under a program name and writes an information block
// into the log file; then initialises the record-level API, logs on, starts a session, attaches
// it to the database driver that keeps its tables in SQLite, opens a table with two bound
// variables, creates it on the driver, stores three records, commits, counts them, reads one
// back by its key, closes it and logs off, printing each step and the requests the driver
// answered; then selects the records back with SQL (a WHERE and an ORDER BY) and prints them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "platform/al_errno.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_api.h"
#include "zdb_khu.h"
#include "zdb_sql.h"

namespace {

std::string read_whole_file(const char *path) {
    std::string text;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Prints a step's result; false (with zdb_errno) when it failed.
bool step(const char *what, bool ok) {
    if (ok)
        std::printf("%s: ok\n", what);
    else
        std::printf("%s: failed, zdb_errno %d\n", what, zdb_errno);
    return ok;
}

// Row commands of zdb_exec_row: first and next in key order, equality read on key 1, insert.
constexpr int kRowFirst = 1;
constexpr int kRowNext = 5;
constexpr int kRowEqual = 13;
constexpr int kRowInsert = 22;

// A program variable bound to a column of the demo table.
zdb_column_desc bound(void *variable, int type, int size, const char *column) {
    zdb_column_desc d{};
    d.variable = variable;
    d.type = static_cast<uint8_t>(type);
    d.size = static_cast<uint16_t>(size);
    d.depth = 1;
    std::snprintf(d.column, sizeof d.column, "%s", column);
    return d;
}

// Sends a table command for the company cursor and prints it; false when it failed.
bool table_command(c_company_cursor *cc, int code, int32_t *argument) {
    const int rc = send_exe_tbl_cntr(cc, table_command_word(code), argument);
    if (rc != 0) {
        std::printf("%s: failed, zdb_errno %d\n", zdb_table_action(code), zdb_errno);
        return false;
    }
    std::printf("%s: ok, answer %d\n", zdb_table_action(code), *argument);
    return true;
}

// Open table tcdem001 with its two columns bound, create it on the driver for company 1, store
// three records, commit, count them, read one back by its key, walk them in key order and close
// the table.
int table_steps(int session_id) {
    char code[6] = {'D', 'E', 'M', 'O', '0', '1'};
    int32_t quantity = 7;
    zdb_column_desc columns[] = {bound(code, 6, sizeof code, "tcdem001.code"),
                                 bound(&quantity, 3, sizeof quantity, "tcdem001.qty")};
    c_cursor *cursor = nullptr;
    if (!step("zdb_open tcdem001 with 2 bound variables",
              zdb_open(&cursor, "tcdem001", 1, columns, 2, session_id) == 0))
        return 1;
    unsigned char row[64] = {};
    zdb_bind_to_buf(cursor, row);
    std::printf("row image of the variables: '%.6s' %02X %02X %02X %02X\n",
                reinterpret_cast<char *>(row), row[6], row[7], row[8], row[9]);
    c_company_cursor *cc = nullptr;
    if (!step("company cursor for company 001", get_company_cursor(1, cursor, &cc) == 0)) return 1;
    int32_t argument = 0;
    if (!table_command(cc, C_TBL_CREATE_TABLE, &argument)) return 1;
    // Three records stored through the update buffer, committed, one read back by its key.
    for (int i = 1; i <= 3; ++i) {
        code[5] = static_cast<char>('0' + i);
        quantity = 10 * i;
        std::printf("insert %.6s qty %d: ", code, quantity);
        if (!step("zdb_exec_row", zdb_exec_row(cursor, kRowInsert, 0, 1) == 0)) return 1;
    }
    if (!step("commit (zdb_exec_db)", zdb_exec_db(C_DB_COMMIT, session_id) == 0)) return 1;
    argument = 0;
    if (!table_command(cc, C_TBL_NR_ROWS, &argument)) return 1;
    code[5] = '2';
    quantity = 0;
    if (!step("read DEMO02 by its key (zdb_exec_row)", zdb_exec_row(cursor, kRowEqual, 0, 1) == 0))
        return 1;
    std::printf("DEMO02 has qty %d\n", quantity);
    // Every record in the order of key 1: first, then next until the end of the table (110).
    std::printf("records in key order (db_first, db_next):\n");
    for (int command = kRowFirst; zdb_exec_row(cursor, command, 0, 1) == 0; command = kRowNext)
        std::printf("  %.6s qty %d\n", code, quantity);
    if (!step("end of the table", zdb_errno == 110)) return 1;
    return step("zdb_close", zdb_close(cursor) == 0) ? 0 : 1;
}

// The SQL host: every column of a fetched row is printed from its image (integers arrive as
// four bytes, most significant first).
sql_extvar sql_create(const char *name, unsigned char *, void **, int, int) {
    return std::strcmp(name, "tcdem001.code") == 0 ? 1 : 2;
}
int sql_put(sql_extvar var, const void *image, int host_type, int length, int32_t *) {
    if (host_type == 3) {
        const auto *b = static_cast<const unsigned char *>(image);
        const int32_t v = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 |
                                               uint32_t{b[2]} << 8 | b[3]);
        std::printf("%s%d", var == 1 ? "" : " qty ", v);
    } else
        std::printf("%s%.*s", var == 1 ? "" : " qty ", length, static_cast<const char *>(image));
    if (var != 1) std::printf("\n");
    return 0;
}
int sql_error(int, const char *text) {
    std::printf("SQL error: %s\n", text);
    return 0;
}

// Select the records back with SQL through the exported functions: the codes above a bound
// parameter, highest first.
int sql_steps(int session_id) {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(sql_create));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(sql_put));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(sql_error));
    const char *text = "SELECT code, qty FROM tcdem001 WHERE code > :lo ORDER BY code DESC";
    std::printf("sql_parse: %s\n", text);
    SQLClassicHandle *h = sql_parse(text, session_id, 0);
    if (!step("sql_parse", h != nullptr)) return 1;
    const char *low = "DEMO01";
    if (!step("sql_bind_input lo = 'DEMO01'", sql_bind_input(h, "lo", 6, 6, &low) == 0) ||
        !step("sql_exec for company 001", sql_exec(h, 1) == 0))
        return 1;
    while (sql_fetch(h) == 0) {
    }
    std::printf("sql_fetch: end, zdb_errno %d\n", zdb_errno);
    return step("sql_close", sql_close(h) == 0) ? 0 : 1;
}

// Initialise, log on, start a session, attach it to the driver of table tccom001, work with a
// table, log off.
int database_steps(const char *program) {
    const int init = zdb_init_api(LOG_TO_FILE, program, 0, nullptr);
    std::printf("zdb_init_api: %d (user %s)\n", init, al_vorn_user_name());
    if (init != 0) return 1;
    if (!step("zdb_logon", zdb_logon(al_vorn_user_name()) == 0)) return 1;
    std::printf("development tools: %s\n", get_DT_vrc_dir());
    const int id = zdb_start_session("demo");
    std::printf("zdb_start_session: session id %d\n", id);
    if (id == 0) return 1;

    td_server_list list{};
    c_server_session *ss = nullptr;
    c_server *server = nullptr;
    if (!step("servers of table tccom001", table_server_list(&list, "tccom001", 0) == 0) ||
        !step("session attached to its driver",
              get_session_server(id, list.element[0], &ss, &server) == 0))
        return 1;
    std::printf("driver '%s': pid %u, SQL protocol %u, sessions %u, text mode %d\n",
                server->spec->name, server->driver_pid, server->sql_protocol, server->max_sessions,
                (server->level & 0x200) ? 2 : 1);
    std::printf("driver database: %s/db/%s.sqlite\n", get_khu(), server->spec->name);
    if (table_steps(id) != 0) return 1;
    if (sql_steps(id) != 0) return 1;
    if (!step("zdb_stop_session", zdb_stop_session(id) == 0)) return 1;
    if (!step("zdb_logoff", zdb_logoff() == 0)) return 1;

    const std::string requests = std::string(get_khu()) + "/log/requests";
    std::printf("requests the driver answered (pid, request, reply code, detail):\n%s",
                read_whole_file(requests.c_str()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 1 ? argv[1] : "zdb_demo";
    log_set_progname(program, LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    std::printf("program name: %s\n", al_get_progname());
    std::printf("process identity: %s\n", al_get_process_id());
    std::printf("installation root: %s\n", get_khu());

    const size_t before = read_whole_file(al_log_file_name()).size();
    Log_mesg("zdb_demo", __LINE__, "demo", LOG_TO_FILE | LOG_INFO, "%s started (program text '%s')",
             al_get_progname(), program);
    if ((al_log_get_mask() & LOG_TO_FILE) == 0) {
        std::fprintf(stderr, "zdb_demo: the log file %s could not be opened\n", al_log_file_name());
        return 1;
    }
    std::printf("log file: %s\n", al_log_file_name());
    const std::string text = read_whole_file(al_log_file_name());
    std::printf("%s", text.c_str() + (before < text.size() ? before : text.size()));
    std::printf("\n");
    return database_steps(program);
}
