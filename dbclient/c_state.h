/* The database client's process-wide state: the records that link a program's sessions and
 * cursors to the driver processes ("servers") that hold its tables, the process-wide variables
 * beside them, and the error numbers the client sets in zdb_errno.
 *
 *   c_server            one connection to one driver process; all of them form the server list
 *   c_session           one session id (1 to 255); all of them form the session list
 *   c_server_session    a session attached to a server: on the session's and the server's list
 *   c_table_company     the interned pair (table, logical company), one per pair, never freed
 *   c_table_attachment  a table-company pair on a server session, with its company cursors
 *   c_cursor            what zdb_open returns: one table of one session with its bindings
 *   c_company_cursor    a cursor's internal cursor for one company on one server; mirror servers
 *                       get one copy each, chained, sharing one c_company_record
 *   c_update_buffer     a session's buffered row updates for one table and company
 *
 * Records are zero-filled, freeable blocks of the default memory group; lists are singly linked
 * and new elements go to the head. Single-threaded: nothing here is locked. */
#ifndef DBCLIENT_C_STATE_H
#define DBCLIENT_C_STATE_H

#include <stdint.h>

#include "dbclient/c_tabledef.h"
#include "platform/al_stream.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Error numbers the client sets itself beside those of zdb_errno.h (a driver's reply code is
 * stored as it comes). */
#define E_ZDB_NO_DLOCK_ROW 206    /* delayed-lock row not found */
#define E_ZDB_AUDIT_SETUP 251     /* audit server setup not correct */
#define E_ZDB_CONFIG 402          /* configuration error (text mode of a driver differs) */
#define E_ZDB_ILLEGAL_ADDRESS 503 /* a descriptor without a variable */
#define E_ZDB_DD_CORRUPT 512      /* corrupted data dictionary */
#define E_ZDB_DLOCK 517           /* general delayed-locking error */
#define E_ZDB_ROW_TOO_WIDE 526    /* a table row wider than the update buffer's rows */

#define C_MAX_SESSIONS 255     /* session ids run from 1 to 255 */
#define C_SESSION_NAME_SIZE 16 /* 15 characters and the terminator */
#define C_LOGON_NAME_SIZE 9    /* 8 characters and the terminator */
#define C_REPLY_BUFFER_SIZE 4096
#define C_NOTIFY_TABLE_SIZE 12 /* table name of a changed-table entry, 11 characters at most */
#define C_DETAIL_TABLE_SIZE 10 /* the 8 characters a driver sends, NUL-terminated */
#define C_VALID_MARKER 255     /* valid marker of a live company cursor */
#define C_MSG_TEXT_MAX 3075    /* longest message added to the client message text */

/* Debug flag bits (the zdb_debug resource). */
#define C_DEBUG_DUMPS 1        /* structure dumps after a server attach */
#define C_DEBUG_REQUESTS 2     /* request traces */
#define C_DEBUG_DLOCKS 4       /* delayed-lock traces */
#define C_DEBUG_REFERENCES 8   /* reference maintenance traces */
#define C_DEBUG_PERMISSIONS 64 /* permission and role traces */
#define C_DEBUG_CURSORS 128    /* cursor open and close traces */

/* c_table_attachment.flags */
#define C_TA_TOUCHED 1     /* on the session's touched-table list */
#define C_TA_LOCKED 2      /* table locked by a lock-table command */
#define C_TA_HAS_UPDATES 4 /* has update entries to send in the current flush */
#define C_TA_DRIVER_WORK 8 /* its buffer holds an entry whose reference work the driver does */
#define C_TA_ROW_WRITES 16 /* the session wrote rows of it in the current transaction */

/* c_table_attachment.role_answers: what the user's roles make of the table at the attachment's
 * company, each answer computed on first need (the roles are loaded once per logon, and the
 * attachment ends with the logon). */
#define C_ROLES_ROWS_KNOWN 0x01        /* ...ROWS_RESTRICTED is the answer */
#define C_ROLES_ROWS_RESTRICTED 0x02   /* the roles restrict the rows read (perm_rows_restricted) */
#define C_ROLES_DELETE_KNOWN 0x04      /* ...DELETE_RESTRICTED is the answer */
#define C_ROLES_DELETE_RESTRICTED 0x08 /* a delete's cascade reaches restricted rows */
#define C_ROLES_UPDATE_KNOWN 0x10      /* ...UPDATE_RESTRICTED is the answer */
#define C_ROLES_UPDATE_RESTRICTED 0x20 /* a key change's cascade reaches restricted rows */
#define C_ROLES_ROWS_NONE 0x40         /* the roles show no row (cursor_rows_none) */

/* c_server_session.activity */
#define C_SS_ACTIVE 1 /* a row, table or update request went to this server session */

ZDB_BEGIN_DECLS

typedef struct c_server c_server;
typedef struct c_session c_session;
typedef struct c_server_session c_server_session;
typedef struct c_table_company c_table_company;
typedef struct c_table_attachment c_table_attachment;
typedef struct c_cursor c_cursor;
typedef struct c_company_cursor c_company_cursor;
typedef struct c_company_record c_company_record;
typedef struct c_update_buffer c_update_buffer;
typedef struct c_bind_entry c_bind_entry;

/* Records of the modules that use them; only referenced here. */
struct Dlock_hdr;
struct QpRds;
struct c_reference_state;
struct c_scan_state;

/* One changed table of a commit reply (newest first on the session's list). */
typedef struct c_notification {
    struct c_notification *next;
    char table[C_NOTIFY_TABLE_SIZE];
    int16_t company;
    uint16_t sequence;
    uint32_t offset;
} c_notification;

/* The detail of the last failed buffered update of a session. */
typedef struct c_detail_error {
    int32_t code; /* 0: no detail */
    char table[C_DETAIL_TABLE_SIZE];
    int16_t company; /* -1 when none */
    char *extra;     /* owned, or null */
} c_detail_error;

struct c_server {
    c_server *next;                    /* the process-wide server list */
    c_server_session *server_sessions; /* linked through next_in_server */
    uint32_t max_sessions;             /* from the ATT_SERVER reply; 255 for an audit server */
    uint32_t session_count;
    uint32_t driver_pid;
    td_server *spec;           /* type word (TD_TYPE_MASK, TD_READ_DRIVER), name and second text */
    td_element *spec_list;     /* the table definition entry the server was opened for */
    al_stream *input;          /* replies; null while not connected */
    al_stream *output;         /* requests; null while not connected */
    uint32_t level;            /* capability bits; 0x200: the driver runs text mode 2 */
    uint8_t idle_limit;        /* session idle limit; 255 for an audit server */
    uint32_t host_address;     /* IPv4 address of the driver's host */
    uint32_t server_id;        /* 1, 2, ... in creation order */
    uint32_t sql_protocol;     /* must be 10 */
    uint32_t connection_flags; /* IPC_* flags of the connection; IPC_INPROC: driver in process */
    /* Its connection was given up (dbc_request); it is connected anew at its next use. */
    uint8_t given_up;
};

struct c_session {
    c_session *next;                   /* the process-wide session list */
    c_server_session *server_sessions; /* linked through next_in_session */
    c_cursor *cursors;
    c_table_attachment *touched; /* written in the current transaction, via next_touched */
    int32_t id;                  /* 1 to 255 (the transaction id of messages) */
    int32_t dlock_group;         /* memory group of the delayed-lock blocks, 0 until needed */
    char name[C_SESSION_NAME_SIZE];
    c_detail_error detail;
    int32_t update_sequence; /* number of the next buffered update entry */
    int32_t notify[3];       /* the three numbers of the last commit reply */
    c_notification *notifications;
    int32_t default_timeout;
    int32_t session_time;
    uint8_t read_only; /* set_readonly succeeded: writes fail with 204 until a commit or abort */
};

struct c_server_session {
    c_server_session *next_in_session;
    c_server_session *next_in_server;
    c_session *session;
    c_server *server;
    c_table_attachment *table_attachments;
    uint32_t server_session_id; /* the driver's id of the session, from ATT_SESSION */
    uint8_t activity;           /* C_SS_ACTIVE */
    uint32_t sequence;          /* process-wide creation counter */
    /* Its server's connection was given up in the session's transaction, and the driver's part
     * of the transaction with it: the transaction can only end as an abort. */
    uint8_t transaction_lost;
};

struct c_table_company {
    c_table_company *next;
    dd_table *table;
    int16_t company; /* logical company */
};

struct c_table_attachment {
    c_table_attachment *next;
    c_company_cursor *company_cursors;
    c_server_session *server_session;
    c_table_company *key;
    struct Dlock_hdr *dlock_header;
    c_table_attachment *next_touched;
    uint8_t flags;            /* C_TA_* */
    c_company_cursor *parked; /* closed company cursors whose update buffer still held entries */
    uint8_t cached_answers[3];
    uint8_t role_answers; /* C_ROLES_* */
};

struct c_company_cursor {
    c_company_cursor *next;      /* of the table attachment, or of the parked list */
    c_company_cursor *next_copy; /* the same cursor on the next (mirror) server */
    c_table_attachment *attachment;
    c_company_record *record;
    c_company_cursor *next_of_cursor; /* of the owning c_cursor */
    uint8_t valid;                    /* C_VALID_MARKER while alive */
    uint8_t is_copy;                  /* 1 on the servers after the first */
};

struct c_company_record {
    c_company_cursor *first;   /* the company cursor of the first server (head of the copies) */
    c_cursor *cursor;          /* the owning cursor; null while the company cursors are parked */
    void *bindings;            /* the owning cursor's bind entries, or its raw row buffer */
    unsigned char *row_buffer; /* internal row length plus 2 bytes */
    c_company_cursor *read_cursor;
    c_company_cursor *audit_copies;
    uint16_t binding_count; /* 0: raw row buffer */
    uint16_t key_number;    /* the key that orders the cursor; 1 after open */
    uint16_t key_duplicates;
    uint16_t logical_company;
    uint16_t physical_company;
    /* The logical company whose reads the user's roles judge the rows by: logical_company, but
     * for a cursor on the children that a cascade or nullify reaches from a parent read in another
     * logical company, that company's (compnr_reached_reader). Set to logical_company by every
     * open. */
    uint16_t roles_company;
    struct c_reference_state *references;
    c_update_buffer *update_buffer;
    struct c_scan_state *scan;
};

struct c_update_buffer {
    int32_t references; /* company records sharing the buffer */
    void *row_description;
    struct QpRds *rows;   /* the buffered update entries */
    struct QpRds *search; /* pending reference-counter rows keyed by the first key */
};

struct c_bind_entry {
    void *variable;
    uint16_t size;         /* strings: bytes one copy moves, at most one column element; others: the
                              variable's element size */
    uint16_t offset;       /* of the column in the row image */
    uint8_t column_type;   /* normalised: 7 to 10 and 12 are 3, 11 is 1 */
    uint8_t variable_type; /* normalised the same way */
    uint8_t depth;         /* elements moved: the smaller of the column's and the variable's */
    uint8_t decimals;      /* float and double columns: of the column's domain */
    uint8_t rounding;
    uint16_t variable_stride; /* bytes from one element of the variable to the next */
    uint16_t column_stride;   /* bytes from one element of the column to the next */
};

struct c_cursor {
    c_cursor *next;
    c_company_cursor *company_cursors; /* linked through next_of_cursor */
    dd_table *table;
    c_session *session;
    void *descriptors; /* the caller's column descriptors */
    void *bindings;    /* c_bind_entry array, or the caller's row buffer */
    c_bind_entry *company_binding;
    int32_t binding_count;   /* 0: raw row buffer */
    int16_t default_company; /* -1: none */
};

/* ---- process-wide variables ---- */

extern int c_logged_on;
extern char c_logon_name[C_LOGON_NAME_SIZE];
extern uint8_t c_session_in_use[C_MAX_SESSIONS + 1]; /* index = session id; [0] unused */
extern c_server *c_servers;
extern c_session *c_sessions;
extern c_table_company *c_table_companies;
extern uint32_t c_server_id_counter;
extern uint32_t c_server_session_counter;
extern int32_t c_debug_flags; /* the zdb_debug bits (C_DEBUG_*) */
extern int c_always_flush;    /* -1 until first needed, then 0 or 1 */
/* Answer texts and missing-dictionary lists of replies. */
extern unsigned char c_reply_buffer[C_REPLY_BUFFER_SIZE];
/* The growable buffer of SQL message replies: never shrunk. */
extern unsigned char *c_sql_reply;
extern uint32_t c_sql_reply_capacity;

/* ---- sessions ---- */

/* 1 when `id` is outside 1..255 or not in use; 0 with the record in *out when a record with this
 * id exists; 2 when the id is in use but has no record yet. */
int find_session_by_id(int id, c_session **out);
/* The record of a session id. An id that is not valid (result 1 above) logs "Invalid transaction
 * id %d specified." and sets 518; an id in use without a record gets an empty record (501 when
 * memory fails). Null on failure. */
c_session *lookup_session(int id);
/* A new, empty session record for `id`, linked at the head of the session list; null with 501
 * when memory fails. The id's in-use flag is left as it is. */
c_session *new_session_record(int id);

/* ---- servers ---- */

/* A new server record with the next server id, not linked and not connected; null with 501. */
c_server *new_server_record(void);

/* ---- company cursors ---- */

/* 0 when `cc` is a live company cursor: when `owner` is given, cc must be on owner's list of
 * company cursors (a released record is never read), and cc and every copy must carry the valid
 * marker. Otherwise -1 with 509. */
int check_company_cursor(const c_cursor *owner, const c_company_cursor *cc);

/* ---- the client message text (get_zdb_msg and reset_zdb_msg: zdb_api.h) ---- */

/* Formats a message (at most C_MSG_TEXT_MAX characters) and appends it to the message text,
 * growing it as needed (a failed growth drops the message); with `log` set the message is also
 * logged under "domain_check". */
void append_zdb_msg(int log, const char *format, ...) ZDB_PRINTF(2, 3);

/* ---- notifications ---- */

/* Frees the session's list of changed tables. */
void free_notifications(c_session *session);

/* ---- tests ---- */

/* Forgets every record without talking to a driver: the streams of connected servers are closed,
 * the records of servers, sessions, server sessions, table attachments, cursors and company
 * cursors are freed and the lists emptied; the logged-on flag, the logon name, the session-id
 * set, the counters, the debug flags, the always-flush state are reset and the message text is
 * freed. The table-company list is kept. */
void c_state_reset(void);

ZDB_END_DECLS

#endif
