/* A host program written in C over the exported SQL functions, for the test beside it: it
 * installs its own callbacks, runs one query from parse to close and notes what its callbacks
 * were given. */
#ifndef SQL_HOST_PROGRAM_H
#define SQL_HOST_PROGRAM_H

#include <stdint.h>

#include "zdb_sql.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HP_MAX_PUTS 32
#define HP_MAX_IMAGE 32

/* One call of the put-value callback. */
typedef struct hp_put {
    sql_extvar var;
    int host_type;
    int length; /* image bytes, or the mode of a record */
    unsigned char image[HP_MAX_IMAGE];
    int32_t depth[3];
    int has_depth;
    const void *record; /* of a record put */
} hp_put;

typedef struct hp_log {
    hp_put puts[HP_MAX_PUTS];
    int put_count;
    int creates;      /* create calls */
    int gets;         /* get-value calls */
    int errors;       /* error calls */
    int rows;         /* rows fetched */
    int end_errno;    /* zdb_errno after the last fetch */
    int native_error; /* from sql_get_error after the end */
} hp_log;

/* The record buffers the host hands out for the tables ttadv100 and tccom010. */
extern char hp_read_record[16];
extern char hp_update_record[16];

/* Runs `text`: parse, bind "lim" as the integer 10, exec for company 3, fetch to the end (saving
 * the retry point after the first row), get the error, close. 0 when every step went as a host
 * expects, else the number of the step that did not. */
int hp_run(const char *text, hp_log *log);

/* Keeps three handles of `text` in session `session` across `end_session` (which ends the session,
 * e.g. zdb_stop_session or zdb_logoff): one only parsed, one executed with an open cursor after a
 * row, one fully fetched. Afterwards every call on them must fail with zdb_errno 301 and an HY010
 * message (sql_get_error and sql_close aside), a new handle of the same text in `next_session`
 * must run, and each handle must close once. 0 when all went so, else the number of the step that
 * did not. */
int hp_across_session_end(const char *text, int session, int (*end_session)(int), int next_session,
                          hp_log *log);

#ifdef __cplusplus
}
#endif

#endif
