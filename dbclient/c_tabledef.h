/* Table definitions: which driver processes ("servers") hold a table for a company.
 *
 * The file "lib/tabledef<release>" has lines
 *     [{user,...}]tables:companies:servers[:audit]
 * where servers are specifications joined by "&" (copies, all of them) or "|" (alternatives for
 * the same place). A specification is a name, an optional "+" (the driver that serves reads) and
 * an optional argument list in parentheses. The name is a logical server name of lib/ipc_info,
 * optionally preceded by a host and "!"; a name that is no known driver type names a host whose
 * own table definition file is consulted (a remote table definition).
 *
 * Server entries are process-wide and shared by every line that names the same server; lines are
 * parsed as lookups need them and kept. Single-threaded. */
#ifndef DBCLIENT_C_TABLEDEF_H
#define DBCLIENT_C_TABLEDEF_H

#include <stdint.h>

#include "zdb_export.h"

/* Server entry flags: the low 6 bits are the driver type. */
#define TD_TYPE_MASK 0x3f
#define TD_TYPE_AUDIT 8       /* the audit driver */
#define TD_TYPE_DATABASE 16   /* a database driver */
#define TD_TYPE_REMOTE_DEF 32 /* a host whose table definition file is consulted */
#define TD_OTHER_HOST 0x40    /* the server runs on another host */
#define TD_READ_DRIVER 0x200  /* the name carried a "+" */
#define TD_UNREADABLE 0x400   /* a remote table definition that could not be read */
/* A name without a database-kind prefix that lib/ipc_info lists as a driver of this host: no
 * remote table definition is read for it; each use logs the rule of the prefixes. */
#define TD_NOT_A_DRIVER 0x800

/* Most servers one table and company may have. */
#define TD_MAX_SERVERS 10
/* Argument separator inside td_server.specs. */
#define TD_ARG_SEPARATOR '\x01'
/* Longest line of lib/audit_hosts (characters, without the line end). */
#define TD_AUDIT_HOSTS_LINE_MAX 255

ZDB_BEGIN_DECLS

typedef struct td_server {
    uint32_t flags;
    char *name;  /* driver name, or "host!driver"; for a remote table definition the host */
    char *specs; /* arguments separated by TD_ARG_SEPARATOR, "" when none */
    struct td_server *next; /* the process-wide list, newest first */
    void *definition;       /* remote table definitions: the file once read */
} td_server;

/* One place of a line: a server, the next place ("&") and another server for this place ("|"). */
typedef struct td_element {
    td_server *server;
    struct td_element *next;
    struct td_element *alternative;
} td_element;

/* The servers of one table and company. */
typedef struct td_server_list {
    int count;
    td_element *element[TD_MAX_SERVERS];
} td_server_list;

/* Makes `servers` (a servers field: specifications joined by "&" and "|") the one list for every
 * table and company; no table definition file is read from then on. A second call logs
 * "Can't redefine server ('%s' ignored)". 0, or -1 (zdb_errno 501 when memory runs out, 505 when
 * the text names no server). */
int server_spec(const char *servers);

/* Fills `list` with the servers of a table (8 characters) at a company: those of the first line
 * that names it, remote table definitions replaced by the servers they name, audit servers left
 * out for a "ztaud" table; when audit columns audit the table at the company, the audit driver of
 * the company's audit host is appended, but never to an empty list. 0, or -1 with zdb_errno 505
 * after a logged error: no server defined, more than TD_MAX_SERVERS servers defined (audit
 * servers counted, also those left out), no room for the audit server, a remote table definition
 * that cannot be read and has no alternative. */
int table_server_list(td_server_list *list, const char *table, int company);

/* The element of the read driver of a table at a company, or null with "No ReadDriver defined
 * for '%s%03d'" logged and zdb_errno 505. */
td_element *get_read_driver(int company, const char *table);
/* Within a list: the last element whose server carries TD_READ_DRIVER, else the first element
 * whose server is not an audit server; null when none. */
td_element *read_driver_of(const td_server_list *list);

/* 0 when both chains (along `next`) name the same servers (name, specs, read flag) in the same
 * order, else 1. */
int server_lists_differ(const td_element *first, const td_element *second);

/* The read server common to every line of the table (any company), following remote table
 * definitions; null when the lines disagree or none names the table. */
td_server *find_tabledef_entry(const char *table);

/* 1 when the server appears in some line of the table (any company), following remote table
 * definitions; audit servers always 1. */
int server_serves_table(const char *table, const td_server *server);

/* The comma-separated hosts of the table's audit servers at the company ("localhost" for a local
 * one) into `buffer` of `size` bytes. The number of hosts, or -1 when the table's servers cannot
 * be found or the text does not fit (the buffer then holds what fitted, terminated). */
int audit_server_hosts(int company, const char *table, char *buffer, int size);

/* The audit host of a company from "lib/audit_hosts" (the company's own line, else the "*"
 * line) into `buffer` of `size` bytes; "" when the file names none. The file is read on the first
 * call; a line with an error (no colon, a bad company number, a company given a second host) is
 * logged under "Reading audit_hosts file" and skipped, the other lines apply. 0, or -1 when the
 * host does not fit `buffer`. */
int audit_host_of(int company, char *buffer, int size);

/* Turns auditing off for the process: audit servers are no longer added. */
void zdb_disable_audit(void);
/* 1 after zdb_disable_audit. */
int audit_disabled(void);

/* The process-wide server list (newest first). */
td_server *td_server_entries(void);
/* Forgets the table definitions, the server_spec list, the audit hosts and the audit switch
 * (tests). Server entries handed out before become invalid. */
void tabledef_forget(void);

ZDB_END_DECLS

#endif
