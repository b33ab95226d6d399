/* Used-table answers: whether the driver that reads a table can do the reference work of a
 * buffered write by itself, because every table the work reaches (the parents whose counters
 * change, the children a cascading delete or update reaches, the children the client checks) is
 * read by the same driver (the same server entry of the table definitions).
 *
 * The answers are kept in the table attachment's three cached-answer bytes and computed once per
 * attachment:
 *
 *   cached_answers[0]  cascade of a delete: 0 unknown, 1 yes, 2 no
 *   cached_answers[1]  cascade of an update: the same
 *   cached_answers[2]  C_USED_* driver bits below
 *
 * The reference lists of a company record (its parent references and the child tables'
 * references to it, each with the company under which the other table is opened) come from the
 * installed list source (set_used_table_lists); without one a company record has no references.
 *
 * Single-threaded, like the rest of the client. */
#ifndef DBCLIENT_C_USED_TABLES_H
#define DBCLIENT_C_USED_TABLES_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "zdb_dd.h"
#include "zdb_export.h"

/* cached_answers[2] */
#define C_USED_PARENTS_SAME 0x1
#define C_USED_PARENTS_OTHER 0x2
#define C_USED_DELETE_CHILDREN_SAME 0x4
#define C_USED_DELETE_CHILDREN_OTHER 0x8
#define C_USED_UPDATE_CHILDREN_SAME 0x10
#define C_USED_UPDATE_CHILDREN_OTHER 0x20

/* Modes of the walk and of parents_on_driver. */
#define C_USED_ALL 0     /* every parent reference */
#define C_USED_DELETE 1  /* references by their delete rule */
#define C_USED_UPDATE 2  /* references by their update rule */
#define C_USED_COUNTED 3 /* references counted by either rule */

/* Rules of a reference for an action (the 3-bit update and delete rules of its flags). */
#define C_RULE_RESTRICTED 1
#define C_RULE_CASCADE 2
#define C_RULE_NULLIFY 3
#define C_RULE_CHECKED 4 /* the client refuses the parent's change while child rows exist */

/* Most table attachments one walk visits. */
#define C_USED_TABLE_CAPACITY 2000

ZDB_BEGIN_DECLS

/* One entry of a company record's reference lists: for a parent entry one of the table's own
 * references, for a child entry the child table's reference to this table; the company under
 * which the other table is opened. */
typedef struct c_used_reference {
    const dd_reference *reference;
    int16_t company;
} c_used_reference;

/* Where the reference lists come from. Each list function loads its list when not loaded and
 * hands out the entries (owned by the source, valid while the company record lives): 0, or -1
 * with zdb_errno. */
typedef struct c_used_table_lists {
    /* 1 when the company record does reference work, else 0. */
    int (*does_reference_work)(c_company_cursor *company_cursor);
    int (*parents)(c_company_cursor *company_cursor, const c_used_reference **entries, int *count);
    int (*children)(c_company_cursor *company_cursor, const c_used_reference **entries, int *count);
} c_used_table_lists;

/* Installs the list source (null: none); the table is not copied. */
void set_used_table_lists(const c_used_table_lists *lists);
/* Installs the question whether a company record's child entries are the ones the driver finds
 * by itself (1: one per reference, none left out for another company; 0 not; -1 failed). A walk
 * answers no for a table whose entries are not. Null: every record's entries are. */
void set_used_table_plain_children(int (*plain)(c_company_cursor *company_cursor));

/* The rule of a reference for a mode (C_USED_DELETE or C_USED_UPDATE), 0 to 7. */
int reference_rule(const dd_reference *reference, int mode);

/* The server that reads a table at a company: the read-driver choice of its server list (the
 * last server marked as read driver, else the first that is not an audit server). Null when the
 * list has none; when the list exists but holds no read driver, 505 is set and "No ReadDriver
 * defined for '%s%03d'" logged under "server_spec". */
const td_server *used_read_driver(const char *table, int company);

/* 1 when every parent reference of the company record's table is read by the table's read
 * driver, 0 when not or when the record does no reference work, -1 when its lists cannot be
 * loaded. Cached (C_USED_PARENTS_*). */
int parents_same_driver(c_company_cursor *company_cursor);

/* 1 when every child table whose rule for `action` (102 delete, 103 update) is 4 is read by the
 * table's read driver at the reference's company (mapped through the child table's company
 * map), else 0 (also when the child list cannot be loaded; that answer is not kept). Cached
 * (C_USED_*_CHILDREN_*). */
int children_same_driver(c_company_cursor *company_cursor, int action);

/* Whether the driver can do the cascades of `action` (102 delete, 103 update): 1 when no child
 * reference cascades or nullifies for the action, else 0 when the user's roles restrict what the
 * cascades write (cascade_roles_restricted: the driver does not apply the roles), else the cached
 * answer of the walk (made on first need): 1 yes, 0 no; -1 when a walk failed. */
int cascade_same_driver(c_company_cursor *company_cursor, int action);

/* Whether the cascades and nullifies of `action` (102 a delete, 103 a key change) from the company
 * cursor's table reach, at any depth, a table on whose rows the user's roles do not allow the
 * write they make there: a cascading delete deletes, a nullify or a new key updates, and a row so
 * updated passes a key change on to its own children. A table reached counts when the roles do
 * not allow that write on every one of its rows (perm_rows_all_allowed, c_perm.h); a child table
 * that is not kept for the company (506) is not reached. 1 yes, 0 no (always for a user of type
 * "S"), -1 with zdb_errno (215 when more than C_USED_TABLE_CAPACITY tables are reached, or the
 * failure of a child company cursor's open or close). The answer is kept in the table attachment
 * (C_ROLES_DELETE_*, C_ROLES_UPDATE_*). */
int cascade_roles_restricted(c_company_cursor *company_cursor, int action);

/* The walk over the cascade of `mode` (C_USED_DELETE or C_USED_UPDATE) from the company
 * cursor's table, on `driver`: appends the table attachment to `list` (of `*count` entries,
 * `capacity` at most), opens a company cursor on each child table whose rule is 2, 3 or 4 in the
 * same session, walks the cascading and nullifying ones not yet in the list (on `driver` when the
 * child is read by it, else on the child's own driver), and stores the table's answer for the
 * mode. A table the delete cascade reaches has every counted parent on `driver` (its delete
 * lowers the counters of both rules); one the update cascade reaches, those of the update rule. 1
 * yes, 0 no, -1 with zdb_errno: 215 when the list is full ("Used table list exceeded", logged under
 * "Table list"), or the failure of a child company cursor's open or close. */
int walk_used_tables(c_company_cursor *company_cursor, const td_server *driver, int mode,
                     c_table_attachment **list, int *count, int capacity);

/* 0 when every parent reference selected by `mode` (C_USED_DELETE: delete rule 1; C_USED_UPDATE:
 * update rule 1; C_USED_COUNTED: either rule 1; C_USED_ALL: all) resolves to `driver` (the parent
 * table, named by the first 8 characters of the reference's target, at the cursor's logical company
 * mapped through the parent's company map), -1 at the first that does not (a parent without a read
 * driver counts as another driver; 505 logged and set), and -1 when the parent list cannot be
 * loaded. */
int parents_on_driver(c_company_cursor *company_cursor, const td_server *driver, int mode);

ZDB_END_DECLS

#endif
