/* The host program: external variables are made by name on request (at most HE_MAX_VARS), the
 * integer variable "extlo" is served by the get-value callback, and every put call appends the
 * rendered image to the current row. */
#include "sql_host_e2e_program.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define HE_MAX_VARS 128
#define HE_NAME 32

static char g_names[HE_MAX_VARS][HE_NAME];
static int g_var_count;
static int32_t g_extlo;
static char g_row[4096];
static char g_forms[1024];
static char g_last_forms[1024];
static char g_callback_error[1024];
static int g_parse_mode;
static int g_timeout;
static int g_rows_per_batch;
static void (*g_step_hook)(void);
/* The rendered images of the current row, in the order of the put calls (one per select target). */
#define HE_MAX_TARGETS 128
static char g_cells[HE_MAX_TARGETS][1024];
static int g_cell_count;

/* The library's own answer whether select target `target` of the last fetched row is NULL (1),
 * which its image cannot show; not exported by libzdb.so, the test programs link the library's
 * internal build. */
int sql_fetched_null(SQLClassicHandle *handle, int target);

/* Appends formatted text to out (of `size` bytes, NUL-terminated), cutting what does not fit. */
static void he_append(char *out, size_t size, const char *format, ...) {
    size_t used = strlen(out);
    va_list args;
    if (used + 1 >= size) return;
    va_start(args, format);
    vsnprintf(out + used, size - used, format, args);
    va_end(args);
}

static int32_t he_be(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    int i;
    for (i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    if (bytes == 2) return (int16_t)v;
    if (bytes == 1) return (int32_t)v;
    return (int32_t)v;
}

void he_render(const unsigned char *image, int host_type, int length, int depth, char *out,
               size_t size) {
    int element = depth > 0 ? length / depth : length;
    int e;
    out[0] = '\0';
    for (e = 0; e < depth; ++e) {
        const unsigned char *p = image + e * element;
        if (e > 0) he_append(out, size, ",");
        switch (host_type) {
            case 1:
            case 11:
                he_append(out, size, "%d", he_be(p, 1));
                break;
            case 2:
                he_append(out, size, "%d", he_be(p, 2));
                break;
            case 4: {
                float f;
                memcpy(&f, p, sizeof f);
                he_append(out, size, "%g", (double)f);
                break;
            }
            case 5: {
                double d;
                memcpy(&d, p, sizeof d);
                he_append(out, size, "%g", d);
                break;
            }
            case 6:
            case 14:
                he_append(out, size, "'%.*s'", element, (const char *)p);
                break;
            case 15: {
                int i;
                he_append(out, size, "x");
                for (i = 0; i < element; ++i) he_append(out, size, "%02x", p[i]);
                break;
            }
            default:
                he_append(out, size, "%d", he_be(p, 4));
                break;
        }
    }
}

static sql_extvar he_create(const char *name, unsigned char *kind, void **record, int a, int b) {
    int i;
    (void)kind;
    (void)record;
    (void)a;
    (void)b;
    for (i = 0; i < g_var_count; ++i)
        if (strcmp(g_names[i], name) == 0) return (sql_extvar)(i + 1);
    if (g_var_count == HE_MAX_VARS || strlen(name) >= HE_NAME) return 0;
    strcpy(g_names[g_var_count++], name);
    return (sql_extvar)g_var_count;
}

static int he_get(sql_extvar var, void *value, unsigned char *host_type, int32_t *length) {
    if (var == 0 || (int)var > g_var_count || strcmp(g_names[var - 1], "extlo") != 0) return 1;
    *host_type = 3;
    *length = 4;
    memcpy(value, &g_extlo, sizeof g_extlo);
    return 0;
}

static int he_put(sql_extvar var, const void *image, int host_type, int length, int32_t *depth) {
    char text[1024];
    (void)var;
    if (depth == NULL) return 0;
    he_render((const unsigned char *)image, host_type, length, depth[0], text, sizeof text);
    if (g_cell_count < HE_MAX_TARGETS) {
        g_cells[g_cell_count][0] = '\0';
        he_append(g_cells[g_cell_count], sizeof g_cells[0], "%s", text);
    }
    ++g_cell_count;
    he_append(g_forms, sizeof g_forms, "%s%d/%d/%d", g_forms[0] != '\0' ? " " : "", host_type,
              length, depth[0]);
    return 0;
}

static int he_error(int number, const char *text) {
    (void)number;
    g_callback_error[0] = '\0';
    he_append(g_callback_error, sizeof g_callback_error, "%s", text);
    return 0;
}

void he_install(int32_t extlo) {
    g_var_count = 0;
    g_extlo = extlo;
    sql_init_func(SQL_FUNC_CRT_EXTVAR, (sql_func)he_create);
    sql_init_func(SQL_FUNC_GET_EXTVAR, (sql_func)he_get);
    sql_init_func(SQL_FUNC_PUT_EXTVAR, (sql_func)he_put);
    sql_init_func(SQL_FUNC_ERROR, (sql_func)he_error);
}

void he_set_parse_mode(int mode) {
    g_parse_mode = mode;
}

void he_set_timeout(int seconds) {
    g_timeout = seconds;
}

void he_set_rows_per_batch(int rows) {
    g_rows_per_batch = rows;
}

/* The rows per batch of he_set_rows_per_batch on `h`, and with `timeout` the time-out of
 * he_set_timeout: NULL, or the step that failed. */
static const char *he_settings(SQLClassicHandle *h, int timeout) {
    if (timeout && g_timeout > 0 && sql_set_timeout(h, g_timeout) != 0) return "timeout";
    if (g_rows_per_batch > 0 && sql_set_rds_full(h, g_rows_per_batch) != 0) return "rds_full";
    return NULL;
}

const char *he_last_forms(void) {
    return g_last_forms;
}

/* Writes "<step> <zdb_errno>: <sql_get_error's message>" (an empty message as "<no text>"). */
static void he_note_failure(SQLClassicHandle *h, const char *step, char *out, size_t size) {
    int native = 0;
    const char *message = "";
    const int errno_now = zdb_errno;
    if (sql_get_error(h, &native, &message) != 0) message = "<sql_get_error failed>";
    if (message == NULL || message[0] == '\0') message = "<no text>";
    he_append(out, size, "%s %d: %s\n", step, errno_now, message);
}

/* Writes the failure of `step` (he_note_failure), closes `h` and returns -1. */
static int he_failed(SQLClassicHandle *h, const char *step, char *out, size_t size) {
    he_note_failure(h, step, out, size);
    sql_close(h);
    return -1;
}

static int he_bind(SQLClassicHandle *h, const he_value *v) {
    int32_t integer = v->integer;
    double real = v->real;
    const char *text = v->text;
    switch (v->host_type) {
        case 3:
            return sql_bind_input(h, v->name, 3, 4, &integer);
        case 5:
            return sql_bind_input(h, v->name, 5, 8, &real);
        default:
            return sql_bind_input(h, v->name, v->host_type, v->length, (void *)&text);
    }
}

/* Fetches one row into g_row (the images separated by "|", NULL for a NULL value). Returns
 * sql_fetch's result. */
static int he_fetch_row(SQLClassicHandle *h) {
    int i, result;
    g_row[0] = '\0';
    g_forms[0] = '\0';
    g_cell_count = 0;
    result = sql_fetch(h);
    if (result != 0) return result;
    /* A NULL shows as NULL: its image (0, blanks) would look like a value. */
    for (i = 0; i < g_cell_count && i < HE_MAX_TARGETS; ++i) {
        if (i > 0) he_append(g_row, sizeof g_row, "|");
        he_append(g_row, sizeof g_row, "%s", sql_fetched_null(h, i) == 1 ? "NULL" : g_cells[i]);
    }
    memcpy(g_last_forms, g_forms, sizeof g_forms);
    return 0;
}

/* Fetches to the end, one line per row, then "end <zdb_errno>". -1 when a fetch failed other
 * than at the end of the rows. */
static int he_fetch_all(SQLClassicHandle *h, char *out, size_t size) {
    while (he_fetch_row(h) == 0) he_append(out, size, "%s\n", g_row);
    if (zdb_errno != 110 && zdb_errno != 111) {
        int native = 0;
        const char *message = "";
        sql_get_error(h, &native, &message);
        he_append(out, size, "fetch %d: %s\n", zdb_errno, message);
        return -1;
    }
    he_append(out, size, "end %d\n", zdb_errno);
    return 0;
}

/* Empties `out` and parses `text` for `session`. The new handle, or NULL after writing
 * "parse <zdb_errno>: <the error callback's text>" into `out`. */
static SQLClassicHandle *he_parse(const char *text, int session, char *out, size_t size) {
    SQLClassicHandle *h;
    out[0] = '\0';
    g_callback_error[0] = '\0';
    h = sql_parse(text, session, g_parse_mode);
    if (h == NULL) he_append(out, size, "parse %d: %s\n", zdb_errno, g_callback_error);
    return h;
}

int he_query(const char *text, int session, int company, const he_value *values, int count,
             char *out, size_t size) {
    SQLClassicHandle *h = he_parse(text, session, out, size);
    const char *failed;
    int i, result;
    if (h == NULL) return -1;
    for (i = 0; i < count; ++i)
        if (he_bind(h, &values[i]) != 0) return he_failed(h, "bind", out, size);
    failed = he_settings(h, 1);
    if (failed != NULL) return he_failed(h, failed, out, size);
    if (sql_exec(h, company) != 0) return he_failed(h, "exec", out, size);
    result = he_fetch_all(h, out, size);
    sql_close(h);
    return result;
}

int he_rerun(const char *text, int session, int company, const char *name, const int32_t *lo,
             int count, char *out, size_t size) {
    SQLClassicHandle *h = he_parse(text, session, out, size);
    int i;
    if (h == NULL) return -1;
    for (i = 0; i < count; ++i) {
        int32_t value = lo[i];
        he_append(out, size, "run %d\n", i + 1);
        if (sql_bind_input(h, name, 3, 4, &value) != 0) return he_failed(h, "bind", out, size);
        if (sql_exec(h, company) != 0) return he_failed(h, "exec", out, size);
        if (he_fetch_all(h, out, size) != 0) {
            sql_close(h);
            return -1;
        }
    }
    sql_close(h);
    return 0;
}

void he_set_step_hook(void (*hook)(void)) {
    g_step_hook = hook;
}

int he_steps(const char *text, int session, int company, const char *steps, char *out,
             size_t size) {
    SQLClassicHandle *h = he_parse(text, session, out, size);
    const char *step, *failed;
    int go_on = 0; /* the step after '!': its failure is written and the run goes on */
    if (h == NULL) return -1;
    failed = he_settings(h, 0);
    if (failed != NULL) return he_failed(h, failed, out, size);
    if (sql_exec(h, company) != 0) return he_failed(h, "exec", out, size);
#define HE_STEP_FAILED(name)                              \
    do {                                                  \
        if (!go_on) return he_failed(h, name, out, size); \
        he_note_failure(h, name, out, size);              \
    } while (0)
    for (step = steps; *step != '\0'; ++step) {
        const int marked = *step == '!';
        switch (*step) {
            case ' ':
                break;
            case '!':
                break;
            case 'f':
                if (he_fetch_row(h) == 0) {
                    he_append(out, size, "%s\n", g_row);
                } else if (zdb_errno == 110 || zdb_errno == 111) {
                    he_append(out, size, "end %d\n", zdb_errno);
                } else {
                    HE_STEP_FAILED("fetch");
                }
                break;
            case '*':
                if (he_fetch_all(h, out, size) != 0 && !go_on) {
                    sql_close(h);
                    return -1;
                }
                break;
            case 's':
                if (sql_save_rpoint(h) != 0)
                    HE_STEP_FAILED("save");
                else
                    he_append(out, size, "save\n");
                break;
            case 'r':
                if (sql_retry(h) != 0)
                    HE_STEP_FAILED("retry");
                else
                    he_append(out, size, "retry\n");
                break;
            case 'b':
                if (sql_break(h) != 0)
                    HE_STEP_FAILED("break");
                else
                    he_append(out, size, "break\n");
                break;
            case 'e':
                if (sql_exec(h, company) != 0)
                    HE_STEP_FAILED("exec");
                else
                    he_append(out, size, "exec\n");
                break;
            case 'q':
                he_append(out, size, "rpoint %d\n", sql_query_with_rpoint(h));
                break;
            case 'h':
                if (g_step_hook != NULL) g_step_hook();
                he_append(out, size, "hook\n");
                break;
            default:
                he_append(out, size, "step '%c' unknown\n", *step);
                sql_close(h);
                return -1;
        }
        if (*step != ' ') go_on = marked;
    }
#undef HE_STEP_FAILED
    sql_close(h);
    return 0;
}
