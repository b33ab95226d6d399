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

#ifdef __cplusplus
}
#endif

#endif
