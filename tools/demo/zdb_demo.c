/* The library's demo, a C11 program of the installed interface only (the headers under include/,
 * linked against libzdb.so): initialises the record-level API, logs on, starts a session, opens
 * table tcdem001 with two bound variables, creates it on our database driver, stores three
 * records, commits, counts them, reads one back by its key, walks them in key order and closes
 * the table; then runs SQL over them (a WHERE with a parameter and an ORDER BY, an UPDATE and a
 * DELETE, a join, a CASE, set functions, a subquery and a UNION), stops the session,
 * logs off and prints the requests the driver answered (from the file its setting
 * driver_request_log names, $KHU/log/requests in the demo's installation root).
 *
 * Build: cc zdb_demo.c $(pkg-config --cflags --libs zdb) -o zdb_demo
 * Run with KHU (the installation root), KHU_TMP, KHU_USER and KHU_REGISTRY set. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zdb_api.h>
#include <zdb_dd.h>
#include <zdb_errno.h>
#include <zdb_khu.h>
#include <zdb_sql.h>

/* Prints a step's result; 0 when it failed (with zdb_errno and its text). */
static int step(const char *what, int ok) {
    if (ok)
        printf("%s: ok\n", what);
    else
        printf("%s: failed, zdb_errno %d (%s)\n", what, zdb_errno, zdb_error_text(zdb_errno));
    return ok;
}

/* A program variable bound to a column of the demo table. */
static zdb_column_desc bound(void *variable, int type, int size, const char *column) {
    zdb_column_desc d;
    memset(&d, 0, sizeof d);
    d.variable = variable;
    d.type = (uint8_t)type;
    d.size = (uint16_t)size;
    d.depth = 1;
    snprintf(d.column, sizeof d.column, "%s", column);
    return d;
}

/* Runs a table command for company 1 and prints its answer; 0 when it failed. */
static int table_command(struct c_cursor *cursor, int code) {
    int32_t argument = 0;
    if (zdb_exec_table(cursor, code, &argument, 1) != 0) return step(zdb_table_action(code), 0);
    printf("%s: ok, answer %d\n", zdb_table_action(code), (int)argument);
    return 1;
}

/* Open tcdem001 with its two columns bound, create it on the driver for company 1, store three
 * records, commit, count them, read one back by its key, walk them in key order, close. */
static int table_steps(int session_id) {
    char code[6] = {'D', 'E', 'M', 'O', '0', '1'};
    int32_t quantity = 7;
    zdb_column_desc columns[2];
    columns[0] = bound(code, DD_TYPE_STRING, sizeof code, "tcdem001.code");
    columns[1] = bound(&quantity, DD_TYPE_LONG, sizeof quantity, "tcdem001.qty");
    struct c_cursor *cursor = NULL;
    if (!step("zdb_open tcdem001 with 2 bound variables",
              zdb_open(&cursor, "tcdem001", 1, columns, 2, session_id) == 0))
        return 1;
    if (!table_command(cursor, TBL_CREATE_TABLE)) return 1;
    for (int i = 1; i <= 3; ++i) {
        code[5] = (char)('0' + i);
        quantity = 10 * i;
        printf("insert %.6s qty %d: ", code, (int)quantity);
        if (!step("zdb_exec_row", zdb_exec_row(cursor, DB_INSERT, 0, 1) == 0)) return 1;
    }
    if (!step("commit (zdb_exec_db)", zdb_exec_db(DB_COMMIT_TRANS, session_id) == 0)) return 1;
    if (!table_command(cursor, TBL_NR_ROWS)) return 1;
    code[5] = '2';
    quantity = 0;
    if (!step("read DEMO02 by its key (zdb_exec_row)", zdb_exec_row(cursor, DB_EQ, 0, 1) == 0))
        return 1;
    printf("DEMO02 has qty %d\n", (int)quantity);
    printf("records in key order (db_first, db_next):\n");
    for (int command = DB_FIRST; zdb_exec_row(cursor, command, 0, 1) == 0; command = DB_NEXT)
        printf("  %.6s qty %d\n", code, (int)quantity);
    if (!step("end of the table", zdb_errno == E_ZDB_END_OF_FILE)) return 1;
    return step("zdb_close", zdb_close(cursor) == 0) ? 0 : 1;
}

/* The SQL host: the values of the row being fetched are collected into one line, each from its
 * image (integers arrive as four bytes, most significant first; a double as eight bytes in the
 * machine's order); the demo prints the line after each sql_fetch. */
static char row_line[512];
static size_t row_used;
static int host_variables;
static sql_extvar sql_create(const char *name, unsigned char *kind, void **record, int a, int b) {
    (void)name, (void)kind, (void)record, (void)a, (void)b;
    return (sql_extvar)++host_variables;
}
static int sql_put(sql_extvar var, const void *image, int host_type, int length, int32_t *size) {
    (void)var, (void)size;
    char value[256];
    if (host_type == DD_TYPE_LONG && length == 4) {
        const unsigned char *b = image;
        const uint32_t v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
        snprintf(value, sizeof value, "%d", (int)(int32_t)v);
    } else if (host_type == DD_TYPE_DOUBLE && length == 8) {
        double v;
        memcpy(&v, image, sizeof v);
        snprintf(value, sizeof value, "%g", v);
    } else {
        snprintf(value, sizeof value, "%.*s", length < 200 ? length : 200, (const char *)image);
    }
    const int n = snprintf(row_line + row_used, sizeof row_line - row_used, "  %s", value);
    if (n > 0 && (size_t)n < sizeof row_line - row_used) row_used += (size_t)n;
    return 0;
}
static int sql_error(int number, const char *text) {
    printf("SQL error %d: %s\n", number, text);
    return 0;
}

/* Runs `text` for company 001 (binding `bind` to the parameter :lo when it is given) and prints
 * the rows it returns, one line each; 0 when it failed. */
static int sql_run(int session_id, const char *text, const char *bind) {
    printf("sql_parse: %s\n", text);
    SQLClassicHandle *h = sql_parse(text, session_id, 0);
    if (!step("  sql_parse", h != NULL)) return 0;
    if (bind != NULL &&
        !step("  sql_bind_input lo", sql_bind_input(h, "lo", DD_TYPE_STRING, 6, &bind) == 0)) {
        sql_close(h);
        return 0;
    }
    if (!step("  sql_exec for company 001", sql_exec(h, 1) == 0)) {
        sql_close(h);
        return 0;
    }
    if (strncmp(text, "SELECT", 6) == 0) {
        for (;;) {
            row_used = 0;
            row_line[0] = '\0';
            if (sql_fetch(h) != 0) break;
            printf("%s\n", row_line);
        }
        printf("  sql_fetch: end, zdb_errno %d\n", zdb_errno);
    }
    return step("  sql_close", sql_close(h) == 0);
}

/* SQL over the same records (a computed select item is named by the host variable it goes to): a
 * WHERE with a pattern (ALIKE, the standard LIKE; LIKE outside the
 * ansi mode is a regular expression) and a bound parameter, an UPDATE and a DELETE committed as
 * the session's transaction, a join of the table with itself, a CASE, set functions, a correlated
 * subquery and a UNION.
 * Our driver is given each query whole (the statement's fetch, pushed down). */
static int sql_steps(int session_id) {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, (sql_func)sql_create);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, (sql_func)sql_put);
    sql_init_func(SQL_FUNC_ERROR, (sql_func)sql_error);
    if (!sql_run(session_id,
                 "SELECT code, qty FROM tcdem001 WHERE code ALIKE 'DEMO%' AND code > :lo "
                 "ORDER BY code DESC",
                 "DEMO01") ||
        !sql_run(session_id, "UPDATE tcdem001 SET qty = 25 WHERE code = 'DEMO02'", NULL) ||
        !sql_run(session_id, "DELETE FROM tcdem001 WHERE code = 'DEMO03'", NULL) ||
        !step("commit (zdb_exec_db)", zdb_exec_db(DB_COMMIT_TRANS, session_id) == 0) ||
        !sql_run(session_id,
                 "SELECT a.code, b.code, b.qty - a.qty diff FROM tcdem001 a JOIN tcdem001 b "
                 "ON b.qty > a.qty ORDER BY a.code, b.code",
                 NULL) ||
        !sql_run(session_id,
                 "SELECT code, CASE WHEN qty > 20 THEN 'large' ELSE 'small' END kind FROM tcdem001 "
                 "ORDER BY code",
                 NULL) ||
        !sql_run(session_id, "SELECT COUNT(*) n, SUM(qty) total, MAX(code) highest FROM tcdem001",
                 NULL) ||
        !sql_run(session_id,
                 "SELECT code, qty FROM tcdem001 a WHERE EXISTS (SELECT code FROM tcdem001 b "
                 "WHERE b.qty < a.qty)",
                 NULL) ||
        !sql_run(session_id,
                 "SELECT code, qty FROM tcdem001 WHERE qty < 15 UNION ALL "
                 "SELECT code, qty * 2 FROM tcdem001 WHERE qty > 15 ORDER BY 2",
                 NULL))
        return 1;
    return 0;
}

/* Prints a text file whole (nothing when it cannot be read). */
static void print_file(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == NULL) return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
    fclose(f);
}

int main(int argc, char **argv) {
    const char *program = argc > 1 ? argv[1] : "zdb_demo";
    const char *user = getenv("KHU_USER");
    const int init = zdb_init_api(LOG_TO_FILE | LOG_TO_STDERR, program, 0, NULL);
    printf("zdb_init_api: %d (installation root %s, user %s)\n", init, get_khu(),
           user != NULL ? user : "(KHU_USER not set)");
    if (init != 0 || user == NULL) return 1;
    if (!step("zdb_logon", zdb_logon(user) == 0)) return 1;
    const int id = zdb_start_session("demo");
    printf("zdb_start_session: session id %d\n", id);
    if (id == 0) return 1;
    if (table_steps(id) != 0 || sql_steps(id) != 0) return 1;
    if (!step("zdb_stop_session", zdb_stop_session(id) == 0)) return 1;
    if (!step("zdb_logoff", zdb_logoff() == 0)) return 1;
    char requests[4096];
    snprintf(requests, sizeof requests, "%s/log/requests", get_khu());
    printf("requests the driver answered (pid, request, reply code, detail):\n");
    print_file(requests);
    return 0;
}
