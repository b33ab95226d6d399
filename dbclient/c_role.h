/* The role and permission store: the database roles of the logged-on user and the permissions
 * each role grants, filled once at logon from the role files (c_role_load.h).
 *
 * A permission is kept under a text key "name:company": name a table name, its module prefix (5
 * characters), its package prefix (2), "*" for every table or a full column name "table.column"
 * for a field permission; company three digits or "*". A key whose entry has a condition ends in
 * "c". Each key holds a chain of entries: one without a condition, or any number of conditional
 * ones, the newest first.
 *
 * Traces (bit ROLES_DB_TRACE_BIT of debug_level) go to the standard error stream through the role
 * trace function. Single-threaded: the list and the current role of get_role are process-wide,
 * and walks over the roles do not nest. */
#ifndef DBCLIENT_C_ROLE_H
#define DBCLIENT_C_ROLE_H

#include <stdint.h>
#include <stdio.h>

#include "platform/al_hash.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Permission levels (a higher level includes the lower ones). */
#define PERM_NONE 1
#define PERM_READ 2
#define PERM_MODIFY 4
#define PERM_WRITE 8
#define PERM_DELETE 16
/* Results of the checks beside the levels. */
#define PERM_CONDITIONAL 32 /* depends on a row condition */
#define PERM_NO_FIELD 64    /* no field permission defined */
#define PERM_SUPER_USER 30  /* read, modify, write and delete */

/* Role types. */
#define ROLE_TYPE_SESSION 0
#define ROLE_TYPE_TABLE 1

/* Buckets of a role's permission table and of the role-name index. */
#define ROLE_PERM_BUCKETS 221
#define ROLE_NAME_BUCKETS 15

/* The key buffer of convert_name_for_level (a longer key is cut). */
#define ROLE_KEY_MAX 256

ZDB_BEGIN_DECLS

typedef struct c_perm_entry {
    struct c_perm_entry *next; /* next entry of the same key (conditional entries only) */
    char *key;                 /* owned; "c" appended when there is a condition */
    int8_t level;
    const dd_column *column; /* field permission: its column; null for a table permission */
    void *program;           /* compiled condition, null without; may be an expr constant */
    char *condition;         /* owned text of the condition, null without */
} c_perm_entry;

/* An element of a role's permission table: the key copy and the head of its chain. */
typedef struct c_perm_element {
    struct c_perm_element *link;
    char *key;
    c_perm_entry *head;
} c_perm_element;

typedef struct c_role {
    struct c_role *next;
    char *name; /* owned */
    int32_t type;
    al_hash_table *permissions; /* c_perm_element by key */
} c_role;

typedef struct c_role_list {
    c_role *first;        /* in load order */
    al_hash_table *names; /* role-name index */
} c_role_list;

/* The formatted write that role traces go through (fprintf at start). */
typedef int (*c_role_trace_fn)(FILE *stream, const char *format, ...);

/* The list of type-1 roles; null until init_role_store. */
extern c_role_list *c_roles;

/* Creates the (empty) role list. 1 when created; 0 when it exists already or memory runs out. */
int init_role_store(void);

/* A new role of type 1 named `name` (copied), appended to the list, in *out. 1 created; -1 a role
 * of that name exists (list unchanged, *out null); 0 no store or out of memory. */
int new_role(const char *name, c_role **out);

/* Frees the role with its permissions, unlinks it from the list and the name index (the current
 * role of get_role is forgotten when it is this one). Null is ignored. */
void free_role(c_role *role);

/* Adds `entry` as the chain of `key` (copied) in the role's table. 1 added; -1 the key is there
 * already; 0 out of memory or bad arguments. */
int add_role_perm(const char *key, c_role *role, c_perm_entry *entry);

/* The element of `key` in the role's table, or null. */
c_perm_element *find_role_perm_element(const c_role *role, const char *key);
/* The chain stored under `key`, or null. */
c_perm_entry *find_role_perm(const c_role *role, const char *key);

/* find_role_perm of the key convert_name_for_level(name, level, company). */
c_perm_entry *look_for_perm(int company, const char *name, int level, const c_role *role);

/* mode 1: the first role; any other mode: the role after the current one (null at the end or
 * without a current role). The result becomes the current role. */
c_role *get_role(int mode);

/* The permission key of `name` and company number `company` at lookup level 1 to 14 (most
 * specific first: field keys 1-4, table keys 5-8, module 9-10, package 11-12, every table
 * 13-14; odd levels this company, even any). Another level logs "Wrong level ('%d') specified"
 * and gives the name. The key lives in a static buffer that the next call overwrites. */
const char *convert_name_for_level(const char *name, int level, int company);

/* Writes the role names of the list of `type` (only type 1 exists) to the standard error stream. */
void print_roles(int type);

/* Replaces the role trace function (null restores fprintf). */
void set_role_trace_function(c_role_trace_fn fn);

/* Whether role traces are on (bit ROLES_DB_TRACE_BIT of debug_level). */
int role_trace_on(void);
/* Trace lines: a role action with an optional key; a permission function with an optional name;
 * a role file line with its number. Written only when role traces are on. */
void trace_role(const c_role *role, const char *action, const char *key);
void trace_perm(const char *function, const char *name);
void trace_role_line(int line_number, const char *line);

/* Frees one permission table element's chain: every entry with its key, its condition text and
 * its compiled condition (the compiler's constants are no allocations). The element itself is
 * the caller's (free_perm_table frees it). Null is ignored. */
void free_perm_entry(void *element);
/* Frees a permission table: for each element free_perm_entry releases its permission list, then
 * the element and finally the table are freed. Null is ignored. */
void free_perm_table(al_hash_table *table);

/* Tests: frees every role and the list, forgets the current role. */
void role_store_reset(void);

ZDB_END_DECLS

#endif
