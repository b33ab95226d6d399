/* The child side of references: when a parent row is deleted or its key 1 changes, the rows of
 * child tables that refer to it are handled by the rule of their reference: rule 4 refuses the
 * parent's write while child rows exist (checked before it), rule 2 deletes the child rows or
 * gives them the new key, rule 3 gives their referencing columns null values (blanks, zeros, zero
 * bytes). The child rows are found and written by the SQL reference functions
 * (c_reference_sql.h) on a company cursor of the child table opened for the occasion, whose
 * reference in progress names the reference being processed.
 *
 * A child entry is skipped when its reference is inactive (without ROW_INACTIVE_REFS), is the
 * company record's reference in progress, or is marked C_REF_ENTRY_SKIP. Single-threaded; the
 * cascades re-enter the row engine. */
#ifndef DBCLIENT_C_REFERENCE_CHILD_H
#define DBCLIENT_C_REFERENCE_CHILD_H

#include <stdint.h>

#include "dbclient/c_reference.h"
#include "dbclient/c_state.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Child checks before a delete (102) or update of key 1 (103). When the cascades and nullifies
 * the write starts reach a table the user's roles restrict (cascade_roles_restricted,
 * c_used_tables.h), every row they would delete or update, to their whole depth, is visited and
 * must be one the roles let the user change so: else 208 (reported as a reference error
 * "from->to ; key"), before anything is written. The rows are visited without a lock: a row that
 * another program changes before the cascade writes it into one the user may not change makes
 * the cascade fail there with 208 after the write and the rows before it were sent (the caller's
 * abort takes them back). The visit runs statements of its own, which first send the session's
 * buffered writes: batched deletes whose cascades reach restricted rows go out one by one. A write
 * of a cascade or clear whose rows were visited so (ref_roles_seen) is not visited again. Then the
 * row is read again by key with a lock, and every rule-4 child reference is checked; 605 ("There
 * are still references for this table (from->to ; key)") when a child row refers to the key. Other
 * actions: 0. */
int ref_to_before(c_company_cursor *company_cursor, const unsigned char *before,
                  const unsigned char *row, int action, uint32_t row_flags);
/* Cascades (rule 2) and nullifies (rule 3) after a delete. A row a cascade deletes while this
 * runs has its own children handled afterwards from a work list, not inside its delete, so a
 * chain of any length (a cycle of tables) needs no deeper stack than one level. The writes it
 * makes count as seen by the roles' check of ref_to_before. 0 or -1. */
int ref_to_after_delete(c_company_cursor *company_cursor, const unsigned char *before,
                        uint32_t row_flags);
/* After an update that changed key 1: the children get the new key (rule 2) or null values
 * (rule 3); the writes count as seen by the roles' check of ref_to_before. 0 or -1. */
int ref_to_after_update(c_company_cursor *company_cursor, const unsigned char *before,
                        const unsigned char *row, uint32_t row_flags);
/* The roles' check of a clear_table or drop_table that deletes the rows of the company cursor's
 * table one by one (row flags 0): the rows that the cascades and nullifies of every row's delete
 * would delete or update, to their whole depth, must be ones the user's roles let him change so,
 * as ref_to_before checks them for one row. 0; -1 with zdb_errno (208 reported as a reference
 * error, or the failure of a read), nothing written. Nothing is read when the cascades reach no
 * table the roles restrict. */
int check_clear_roles(c_company_cursor *company_cursor);
/* Adds `step` (1 or -1) to the depth of the writes whose cascades a roles' check saw to their
 * whole depth before the first of them was written (a clear after check_clear_roles): while
 * above 0, ref_to_before does not check a write's cascades against the roles again. */
void ref_roles_seen(int step);
/* One child reference through the SQL reference functions, with `child` or (null) a company
 * cursor opened for it. 0; 1 when a check or an update ended with 605 (zdb_errno 605); -1 with
 * zdb_errno. `rows` (may be null) receives the rows written. */
int process_child_reference(c_company_cursor *company_cursor, const unsigned char *old_row,
                            const unsigned char *new_row, const dd_reference *reference, int mode,
                            ref_entry *entry, c_company_cursor *child, uint32_t row_flags,
                            int32_t *rows);
/* Writes the null value of each listed column into `key`; the end of the bytes written, or null
 * with 215 for an unknown column type (logged). */
unsigned char *nullify_key(dd_column *const *columns, unsigned char *key);

ZDB_END_DECLS

// Marks the writes made until the scope ends as ones whose cascades a roles' check saw
// (ref_roles_seen).
class RolesSeen {
  public:
    RolesSeen() { ref_roles_seen(1); }
    ~RolesSeen() { ref_roles_seen(-1); }
    RolesSeen(const RolesSeen &) = delete;
    RolesSeen &operator=(const RolesSeen &) = delete;
};

#endif
