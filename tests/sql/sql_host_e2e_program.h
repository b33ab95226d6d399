/* A host program written in C that runs SQL text against a database through the exported SQL
 * functions only: it installs its callbacks with sql_init_func, binds parameters with
 * sql_bind_input, executes for a company and writes the rows its output variables receive as
 * text, for the test beside it to compare. */
#ifndef SQL_HOST_E2E_PROGRAM_H
#define SQL_HOST_E2E_PROGRAM_H

#include <stddef.h>
#include <stdint.h>

#include "zdb_sql.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A value bound to a parameter by sql_bind_input: host type 3 takes `integer`, 5 `real`, 6 and
 * 15 `text` (with `length`). */
typedef struct he_value {
    const char *name;
    int host_type;
    int length;
    int32_t integer;
    double real;
    const char *text;
} he_value;

/* Installs the host's callbacks (create, get, put, error) and forgets the external variables
 * made before. The get-value callback serves the integer variable "extlo" with `extlo`. */
void he_install(int32_t extlo);

/* The mode bits sql_parse gets from he_query and he_rerun from now on (0 at the start;
 * SQL_PARSE_MODE_10 reads the words of the ansi mode: UPPER, SUBSTRING, || ...). */
void he_set_parse_mode(int mode);

/* The query time-out in seconds that he_query sets (sql_set_timeout) before each sql_exec from
 * now on; 0 (the start) sets none. */
void he_set_timeout(int seconds);

/* The rows per batch (block) that he_query and he_steps ask for (sql_set_rds_full) before each
 * sql_exec from now on; 0 (the start) asks for none. */
void he_set_rows_per_batch(int rows);

/* Runs `text` in `session`: parse, bind `count` values, exec for `company`, fetch to the end,
 * close. Writes into `out` (NUL-terminated, cut at `size`) one line per row, the column images
 * separated by "|" (NULL for a NULL value), then "end <zdb_errno>" after the last fetch; a failing
 * step writes "<step> <zdb_errno>: <message>" instead, the message being sql_get_error's text (or
 * the error callback's when no handle exists). Returns 0 when every step succeeded, else -1. */
int he_query(const char *text, int session, int company, const he_value *values, int count,
             char *out, size_t size);

/* Parses `text` once and runs it for each of the `count` integers in `lo`, bound to the
 * parameter `name` by sql_bind_input before each sql_exec on the same handle; the rows of each
 * run follow a line "run <n>". Returns 0 when every step succeeded, else -1. */
int he_rerun(const char *text, int session, int company, const char *name, const int32_t *lo,
             int count, char *out, size_t size);

/* Runs `text` in `session` for `company` step by step, one letter of `steps` each: 'f' fetches one
 * row (its line as he_query writes it, or "end <zdb_errno>" when there is none), '*' fetches to
 * the end (the rows, then "end <zdb_errno>"), 's' calls sql_save_rpoint ("save"), 'r' sql_retry
 * ("retry"), 'b' sql_break ("break"), 'e' sql_exec again ("exec"), 'q' writes "rpoint <n>" with
 * sql_query_with_rpoint's answer and 'h' calls the step hook ("hook"); blanks are skipped; '!'
 * before a step writes that step's failure and goes on with the next (an empty message shows as
 * "<no text>"). Parses and executes first, closes last. A failing step writes "<step> <zdb_errno>:
 * <message>" and ends the run. Returns 0 when every step succeeded, else -1. */
int he_steps(const char *text, int session, int company, const char *steps, char *out, size_t size);

/* The function step 'h' of he_steps calls from now on (null: none), e.g. to run another statement
 * between two fetches. */
void he_set_step_hook(void (*hook)(void));

/* The host types, lengths and depths of the last row's put calls, "<type>/<length>/<depth>"
 * separated by blanks. */
const char *he_last_forms(void);

/* Renders one value image as he_query writes it: integers (host types 1-3, 7-12) in decimal,
 * 4 and 5 with "%g", texts (6, 14) in single quotes with their blanks, raw bytes (15) as hex
 * digits after "x"; the elements of an array (depth above 1) separated by ",". */
void he_render(const unsigned char *image, int host_type, int length, int depth, char *out,
               size_t size);

#ifdef __cplusplus
}
#endif

#endif
