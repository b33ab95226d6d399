/* A host program in C: its external variables are ":n" (1), ":s" (2), "p" (3, the integer 7) and
 * the records of ttadv100 (10) and tccom010 (11). */
#include "sql_host_program.h"

#include <string.h>

/* Only the addresses of these buffers matter here: hp_create hands them out and hp_put_value notes
   the address it is given, so a test can tell the two records apart. */
char hp_read_record[16];
char hp_update_record[16];

/* The callback signatures carry no context pointer, so the callbacks reach the caller's log
   through this. It must be set before a call that can trigger a callback, and that log must stay
   alive as long as such calls can happen. */
static hp_log *g_log;

/* Returns 0 for a name the host does not know. For a record it also stores the buffer address in
   *record. */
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
    /* Only "p" has a value to serve; for another variable the outputs stay untouched and 1 is
       returned. */
    if (var != 3) return 1;
    *host_type = 3;
    *length = 4;
    memcpy(value, &seven, sizeof seven);
    return 0;
}

static int hp_put_value(sql_extvar var, const void *image, int host_type, int length,
                        int32_t *depth) {
    hp_put *p;
    /* Further puts are dropped but still reported as successful, so the query runs on and
       put_count stays at 32. */
    if (g_log->put_count == HP_MAX_PUTS) return 0;
    p = &g_log->puts[g_log->put_count++];
    memset(p, 0, sizeof *p);
    p->var = var;
    p->host_type = host_type;
    p->length = length;
    /* A depth block marks an ordinary value, whose bytes are copied. Without one, `image` is the
       record's address and `length` its mode. */
    if (depth != NULL) {
        /* The copy is capped but p->length is not: an image of 40 bytes leaves 32 stored bytes and
           a length of 40. */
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
        /* Counts each row, but the short circuit saves the retry point after the first one only. */
        if (++log->rows == 1 && sql_save_rpoint(h) != 0) return 5;
    }
    /* Taken before the calls below can change zdb_errno. The loop stops on any nonzero fetch, so
       this number is what tells the normal end from an error. */
    log->end_errno = zdb_errno;
    if (sql_get_error(h, &log->native_error, &message) != 0 || message == NULL) return 6;
    if (message[0] != '\0') return 7;
    if (sql_close(h) != 0) return 8;
    /* The first close ends the handle's use; a second must be refused with 314. */
    if (sql_close(h) != -1 || zdb_errno != 314) return 9;
    return 0;
}

/* 1 when a call on a handle of an ended session failed as it should: -1, zdb_errno 301 and an
 * HY010 message. */
static int hp_refused(SQLClassicHandle *h, int result) {
    int native = 0;
    const char *message = NULL;
    /* Checked first, while zdb_errno still belongs to the call whose result was passed in. */
    if (result != -1 || zdb_errno != 301) return 0;
    if (sql_get_error(h, &native, &message) != 0 || native != 301 || message == NULL) return 0;
    return strncmp(message, "SQLState HY010: ", 16) == 0;
}

int hp_across_session_end(const char *text, int session, int (*end_session)(int), int next_session,
                          hp_log *log) {
    SQLClassicHandle *h[3];
    int32_t limit = 10;
    int i;
    memset(log, 0, sizeof *log);
    g_log = log;
    sql_init_func(SQL_FUNC_CRT_EXTVAR, (sql_func)hp_create);
    sql_init_func(SQL_FUNC_GET_EXTVAR, (sql_func)hp_get);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, (sql_func)hp_put_value);
    sql_init_func(SQL_FUNC_ERROR, (sql_func)hp_error);

    /* All three handles exist before one is executed; h[0] stays merely parsed. */
    for (i = 0; i < 3; ++i) {
        h[i] = sql_parse(text, session, 0);
        if (h[i] == NULL) return 1;
    }
    if (sql_bind_input(h[1], "lim", 3, 4, &limit) != 0) return 2;
    if (sql_exec(h[1], 3) != 0 || sql_fetch(h[1]) != 0) return 3;
    if (sql_bind_input(h[2], "lim", 3, 4, &limit) != 0) return 4;
    if (sql_exec(h[2], 3) != 0) return 5;
    while (sql_fetch(h[2]) == 0) {
    }
    if (end_session(session) != 0) return 6;

    for (i = 0; i < 3; ++i) {
        int32_t other = 11;
        /* The result encodes handle and call: 10 + 10 * i plus the call's position, so 23 means
           sql_fetch on h[1]. */
        if (!hp_refused(h[i], sql_bind_input(h[i], "lim", 3, 4, &other))) return 10 + 10 * i;
        if (!hp_refused(h[i], sql_sel_bind(h[i], ":n", 1))) return 11 + 10 * i;
        if (!hp_refused(h[i], sql_exec(h[i], 3))) return 12 + 10 * i;
        if (!hp_refused(h[i], sql_fetch(h[i]))) return 13 + 10 * i;
        if (!hp_refused(h[i], sql_break(h[i]))) return 14 + 10 * i;
        if (!hp_refused(h[i], sql_save_rpoint(h[i]))) return 15 + 10 * i;
        if (!hp_refused(h[i], sql_retry(h[i]))) return 16 + 10 * i;
        if (!hp_refused(h[i], sql_set_timeout(h[i], 5))) return 17 + 10 * i;
        if (!hp_refused(h[i], sql_action_type(h[i]))) return 18 + 10 * i;
        if (!hp_refused(h[i], sql_query_with_rpoint(h[i]))) return 19 + 10 * i;
    }
    /* The text runs again in another session, beside the handles of the ended one. */
    {
        SQLClassicHandle *fresh = sql_parse(text, next_session, 0);
        if (fresh == NULL) return 40;
        if (sql_bind_input(fresh, "lim", 3, 4, &limit) != 0) return 41;
        if (sql_exec(fresh, 3) != 0 || sql_fetch(fresh) != 0) return 42;
        if (sql_close(fresh) != 0) return 43;
    }
    /* Handles of the ended session still belong to the caller and need their own close; 50 to 52
       report a failed first close, 53 to 55 a second one not refused. */
    for (i = 0; i < 3; ++i) {
        if (sql_close(h[i]) != 0) return 50 + i;
        if (sql_close(h[i]) != -1 || zdb_errno != 314) return 53 + i;
    }
    return 0;
}
