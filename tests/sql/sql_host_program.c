/* A host program in C: its external variables are ":n" (1), ":s" (2), "p" (3, the integer 7) and
 * the records of ttadv100 (10) and tccom010 (11). */
#include "sql_host_program.h"

#include <string.h>

char hp_read_record[16];
char hp_update_record[16];

static hp_log *g_log;

static sql_extvar hp_create(const char *name, unsigned char *kind, void **record, int a, int b) {
    (void)a;
    (void)b;
    ++g_log->creates;
    if (*kind == SQL_EXTVAR_RECORD) {
        if (strcmp(name, "ttadv100") == 0) {
            *record = hp_read_record;
            return 10;
        }
        if (strcmp(name, "tccom010") == 0) {
            *record = hp_update_record;
            return 11;
        }
        return 0;
    }
    if (strcmp(name, ":n") == 0) return 1;
    if (strcmp(name, ":s") == 0) return 2;
    if (strcmp(name, "p") == 0) return 3;
    return 0;
}

static int hp_get(sql_extvar var, void *value, unsigned char *host_type, int32_t *length) {
    int32_t seven = 7;
    ++g_log->gets;
    if (var != 3) return 1;
    *host_type = 3;
    *length = 4;
    memcpy(value, &seven, sizeof seven);
    return 0;
}

static int hp_put_value(sql_extvar var, const void *image, int host_type, int length,
                        int32_t *depth) {
    hp_put *p;
    if (g_log->put_count == HP_MAX_PUTS) return 0;
    p = &g_log->puts[g_log->put_count++];
    memset(p, 0, sizeof *p);
    p->var = var;
    p->host_type = host_type;
    p->length = length;
    if (depth != NULL) {
        memcpy(p->image, image, length < HP_MAX_IMAGE ? (size_t)length : HP_MAX_IMAGE);
        memcpy(p->depth, depth, sizeof p->depth);
        p->has_depth = 1;
    } else {
        p->record = image;
    }
    return 0;
}

static int hp_error(int number, const char *text) {
    (void)number;
    (void)text;
    ++g_log->errors;
    return 0;
}

int hp_run(const char *text, hp_log *log) {
    SQLClassicHandle *h;
    int32_t limit = 10;
    const char *message = NULL;
    memset(log, 0, sizeof *log);
    g_log = log;
    sql_init_func(SQL_FUNC_CRT_EXTVAR, (sql_func)hp_create);
    sql_init_func(SQL_FUNC_GET_EXTVAR, (sql_func)hp_get);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, (sql_func)hp_put_value);
    sql_init_func(SQL_FUNC_ERROR, (sql_func)hp_error);

    h = sql_parse(text, 1, 0);
    if (h == NULL) return 1;
    if (sql_action_type(h) != 1) return 2;
    if (sql_bind_input(h, "lim", 3, 4, &limit) != 0) return 3;
    if (sql_exec(h, 3) != 0) return 4;
    while (sql_fetch(h) == 0) {
        if (++log->rows == 1 && sql_save_rpoint(h) != 0) return 5;
    }
    log->end_errno = zdb_errno;
    if (sql_get_error(h, &log->native_error, &message) != 0 || message == NULL) return 6;
    if (message[0] != '\0') return 7;
    if (sql_close(h) != 0) return 8;
    if (sql_close(h) != -1 || zdb_errno != 314) return 9;
    return 0;
}
