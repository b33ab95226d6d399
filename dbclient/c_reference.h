/* References between tables in the record-level API: the reference state of a company record,
 * the parent side (checks that the parent row of a new key exists, the parents' reference
 * counters) and the reference error report. The child side is in c_reference_child.h, the SQL
 * that finds child rows in c_reference_sql.h, table clearing in c_reference_clear.h.
 *
 * A reference (dd_reference) ties a referencing column of a child table to the key column of a
 * parent table. Its flags: check mode (0x3: 1 or 0 always, 2 only when the referencing key is
 * filled, 3 never check and never count), update rule (0x1C >> 2), delete rule (0xE0 >> 5),
 * 0x100 inactive (skipped unless the write's row flags carry ROW_INACTIVE_REFS), 0x1000
 * company-dependent. Rules: 1 restricted (the parent counts its referencing rows and the driver
 * refuses to delete or re-key it while the count is not 0), 2 cascade, 3 nullify, 4 checked by
 * the client (refused while a child row refers to the key), 5 and 0 nothing.
 *
 * Parent work runs through the counter command 64 of the row engine on a reference cursor: a
 * company cursor on the parent table shared per session, parent table and logical company, with
 * a use count. Reference cursors never do reference work of their own.
 *
 * Single-threaded; the code re-enters the row engine for other tables. */
#ifndef DBCLIENT_C_REFERENCE_H
#define DBCLIENT_C_REFERENCE_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* Error numbers of reference work beside those of zdb_errno.h. */
#define E_ZDB_REF_UNMAPPABLE 600
#define E_ZDB_REF_SCAN_END 601
#define E_ZDB_REF_UNDEFINED 602
#define E_ZDB_REF_NO_PARENT_TABLE 607
#define E_ZDB_REF_NO_COUNTERS 608
#define E_ZDB_REF_COUNTER 609

/* Row flag: handle inactive references (flag 0x100) too. */
#define ROW_INACTIVE_REFS 0x10000

/* Reference rules and check modes. */
#define REF_RULE_RESTRICTED 1
#define REF_RULE_CASCADE 2
#define REF_RULE_NULLIFY 3
#define REF_RULE_CHECKED 4
#define REF_CHECK_FILLED 2
#define REF_CHECK_NEVER 3

/* The check mode of a reference: 1 always, REF_CHECK_FILLED only a filled key, REF_CHECK_NEVER. */
static inline int ref_check_mode(const dd_reference *r) {
    const int mode = r->flags & DD_REF_KIND_MASK;
    return mode == 0 ? 1 : mode;
}

/* c_reference_state.loaded */
#define C_REF_PARENTS_LOADED 0x1
#define C_REF_CHILDREN_LOADED 0x2

/* ref_entry.flags: skip this child entry (its company differs for a company-dependent
 * reference); a parent entry whose referencing column differs from the parent's key 1 in its
 * parts' sizes (its parent cannot be looked up). */
#define C_REF_ENTRY_SKIP 0x1
#define C_REF_ENTRY_MISMATCH 0x2

ZDB_BEGIN_DECLS

/* A shared company cursor on a parent table. */
typedef struct ref_cursor {
    struct ref_cursor *next;
    c_session *session;
    c_company_cursor *company_cursor; /* null once it was freed with its table attachment */
    unsigned char *row;               /* the parent's internal length plus 1 byte */
    int32_t use_count;
} ref_cursor;

/* One reference of a company record's lists. */
typedef struct ref_entry {
    ref_cursor *cursor; /* parent entries: the reference cursor, null until first needed */
    dd_reference *reference;
    int16_t company; /* the company under which the other table is opened */
    int32_t flags;   /* C_REF_ENTRY_SKIP */
} ref_entry;

/* The reference state of a company record (c_company_record.references). */
struct c_reference_state {
    uint16_t loaded; /* C_REF_*_LOADED */
    ref_entry *parents;
    int32_t parent_count;
    ref_entry *children;
    int32_t child_count;
    int32_t child_count_known;
    const dd_reference *in_progress; /* the reference being processed through this record */
    int32_t no_work;                 /* 1: the record does no reference work at all */
    char *last_error;                /* text of the last reference error, or null */
};

/* The update and delete rules of a reference (REF_RULE_*). */
static inline int ref_update_rule(const dd_reference *r) {
    return (r->flags & DD_REF_UPDATE_MASK) >> DD_REF_UPDATE_SHIFT;
}
static inline int ref_delete_rule(const dd_reference *r) {
    return (r->flags & DD_REF_DELETE_MASK) >> DD_REF_DELETE_SHIFT;
}
/* The delete rule in the flags of a reference or a referrer (dd_referrer): REF_RULE_*, or 5 for a
 * reference whose child rows a delete leaves alone. */
static inline int ref_flags_delete_rule(unsigned flags) {
    return (flags & DD_REF_DELETE_MASK) >> DD_REF_DELETE_SHIFT;
}
/* Whether a reference or referrer with the flags `flags` is checked at all: its check mode is not
 * REF_CHECK_NEVER and it is not an inactive reference (DD_REF_CHAR4_ZERO). */
static inline int ref_checked(unsigned flags) {
    return (flags & DD_REF_KIND_MASK) != REF_CHECK_NEVER && !(flags & DD_REF_CHAR4_ZERO);
}
/* Whether a write with `row_flags` leaves the entry alone: an inactive reference without
 * ROW_INACTIVE_REFS, the reference the record is processing, a child entry marked to skip. */
static inline int ref_entry_skipped(const struct c_reference_state *s, const ref_entry *e,
                                    uint32_t row_flags) {
    return ((e->reference->flags & DD_REF_CHAR4_ZERO) && !(row_flags & ROW_INACTIVE_REFS)) ||
           e->reference == s->in_progress || (e->flags & C_REF_ENTRY_SKIP);
}

/* The reference state of a company record, made on first use; null with 501. */
struct c_reference_state *reference_state(c_company_cursor *company_cursor);
/* 1 when the company record does reference work, else 0. */
int does_reference_work(c_company_cursor *company_cursor);
/* Marks the record as doing no reference work (reference cursors, counter corrections): `on` 1
 * sets, 0 clears. 0, or -1 with 501. */
int set_no_reference_work(c_company_cursor *company_cursor, int on);
/* Sets the reference the record is processing (null: none). 0, or -1 with 501. */
int set_reference_in_progress(c_company_cursor *company_cursor, const dd_reference *reference);

/* Builds the parent list (one entry per referencing column, in column order): 0, or -1 with 501
 * or 602 ("Undefined reference for column %s"). An entry whose referencing column's leaves differ
 * in number or sizes from the leaves of its parent's key 1 is marked C_REF_ENTRY_MISMATCH. */
int load_parent_refs(c_company_cursor *company_cursor);
/* Builds the child list from the references of loaded referring tables, one entry per distinct
 * company under which each child is reached: 0, or -1 (501; a physical company the map refuses,
 * 519). */
int load_child_refs(c_company_cursor *company_cursor);
/* The number of child entries load_child_refs makes for physical company `physical`; -1 (501). */
int count_child_refs(c_company_cursor *company_cursor, int physical);
/* Both lists, each when not loaded yet. 0 or -1. */
int load_reference_lists(c_company_cursor *company_cursor);

/* The reference cursor of a parent entry (found in the session or opened); null after a
 * reported error (607 parent table not in the dictionary, 501, or the open's code). */
ref_cursor *get_ref_cursor(ref_entry *entry, c_company_cursor *company_cursor);

/* Called when a company record is freed: lowers the use count of each parent entry's reference
 * cursor (closing it at 0), frees the lists and the error text, and forgets a reference cursor
 * whose company record this is. */
void release_reference_state(c_company_record *record);

/* The bytes of the key image of a column (its leaves' sizes). */
int reference_key_size(const dd_column *column);
/* Copies the column's bytes from the row into `key` (at least reference_key_size bytes); a
 * combined column as its leaves in order. Returns the end of the bytes written. */
unsigned char *extract_ref_key(const dd_column *column, unsigned char *key,
                               const unsigned char *row);

/* 1 when every leaf of the listed columns is filled in the key image, 0 at the first empty one,
 * -1 with 215 for a column type it does not know (logged). */
int dbc_chk_key_filled(dd_column *const *columns, const unsigned char *key);

/* Parent checks before an insert (101) or update (103): the parent row of each newly referenced
 * key must exist (606 "Reference does not exist: from->to [key]"). A reference marked
 * C_REF_ENTRY_MISMATCH refuses the write when its parent would be looked up (215 "Columns of
 * different sizes: from (n bytes) -> to (m bytes)"), as does a counter change through it. Other
 * actions: 0. */
int ref_from_before(c_company_cursor *company_cursor, const unsigned char *before,
                    const unsigned char *row, int action, uint32_t row_flags);
/* Parent counters after an insert (+1), delete (-1 on the before image) or update that changed
 * the referencing key (-1 old, +1 new). 0 or -1. */
int ref_from_after(c_company_cursor *company_cursor, const unsigned char *before,
                   const unsigned char *row, int action, uint32_t row_flags);
/* +1 (delta above 0) or -1 on the counters of one parent row. Lowering the counter of a parent
 * row that is gone (111, 506) is not an error. 0 or -1. */
int change_parent_counter(c_company_cursor *company_cursor, ref_entry *entry,
                          const unsigned char *key, int delta, uint32_t row_flags);

/* 1 when a parent reference other than the one in progress has a restricted rule (inactive ones
 * only with ROW_INACTIVE_REFS), else 0. */
int has_counted_parents(c_company_cursor *company_cursor, uint32_t row_flags);
/* has_counted_parents, limited to references whose referencing column differs between the two
 * images. */
int counted_key_changed(c_company_cursor *company_cursor, const unsigned char *before,
                        const unsigned char *row, uint32_t row_flags);

/* Formats the message of a reference error (at most 1024 characters; codes 600 to 609 that have
 * a message of their own embed the text), keeps it as the record's last error, appends it to the
 * client's message text (logged), sets zdb_errno to the code (107 becomes 601). Always -1. */
int report_reference_error(c_company_cursor *company_cursor, int code, const char *format, ...)
    ZDB_PRINTF(3, 4);
/* The record's last reference error text, or null. */
const char *last_reference_error(const c_company_cursor *company_cursor);
/* Forgets the record's last reference error text. */
void clear_reference_error(c_company_cursor *company_cursor);

/* Installs the reference work into the buffered writers (and so the table commands) and the
 * field permission trace. */
void install_reference_work(void);
/* Whether the driver does the whole reference work of a delete (102) of the record's table (or an
 * update, 103): 1 yes, 0 no (also when a table the work reaches cannot be looked at; zdb_errno is
 * left as it was). */
int reference_work_to_driver(c_company_cursor *company_cursor, int action);
/* 1 while the buffered writers run this module's reference work (set_update_reference_work can
 * replace or remove it), else 0. */
int reference_work_installed(void);

ZDB_END_DECLS

#endif
