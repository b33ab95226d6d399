/* Permission checks: what the user's roles (c_role.h) grant on a table, a field or a row write.
 *
 * A permission is looked up role by role through the permission keys of the lookup levels, from
 * the most specific key to "*:*"; the first key found in a role decides for that role. A
 * conditional entry is decided by its condition on the row in question; without a row it counts
 * as 32 ("depends on the row"). A user of type "S" has every permission and no roles.
 *
 * One reading of a table entry's condition on every road: the SQL engine's, as its reads of the
 * table decide it (the hook role_condition of c_engine_hooks.h): reals compared exactly as the
 * column stores them, texts by the engine's comparison (trailing blanks do not count), whole
 * numbers in 32 bits, a division giving a real. A condition that cannot be decided (it does not
 * parse or check, a zero divisor, no data language for a multi-language column) fails the check
 * with the code of the SQL reads' failure (their message logged under "check_perm"), never an
 * allow. Without the SQL engine (the client alone) such a check fails with 215. A field entry's
 * condition ($$, the column's value) is read by the platform's expression evaluator.
 *
 * Single-threaded: the walks use the role store's current role, and the column resolver of a
 * condition holds its table and row for the time of one evaluation. */
#ifndef DBCLIENT_C_PERM_H
#define DBCLIENT_C_PERM_H

#include "dbclient/c_role.h"
#include "dbclient/c_state.h"
#include "zdb_dd.h"
#include "zdb_export.h"
#include "zdb_user_info.h"

/* Action codes of the checks beside the table commands 4, 5, 6, 7 and 10. */
#define PERM_ACTION_INSERT 101
#define PERM_ACTION_DELETE 102
#define PERM_ACTION_UPDATE 103
#define PERM_ACTION_REPAIR 109

ZDB_BEGIN_DECLS

/* 1 when the user is the super user (usertype "S"). */
int perm_super_user(void);

/* 0 when the roles allow `action` on table `name` for the logical company `logical` and the
 * physical company `physical` (one role must allow it for both when they differ), on `row` when
 * given (a row image of the table) else by the table entries; -1 with zdb_errno 208 when
 * refused, or with the code of a condition that cannot be decided on the row
 * (check_perm_condition). Roles are asked in list order; the level needed: above 15 for the
 * table commands 1, 2, 4, 5, 6, 7 and 10 and for delete (102), above 7 for the table commands 9,
 * 11 and 12 and for insert (101), above 3 for update (103) and repair (109). Any other code logs
 * "Wrong com_code (%d)" and is refused. Does not look at the user type. */
int zdb_action_allowed(const char *name, const unsigned char *row, int action, int logical,
                       int physical);

/* 0 for the super user, else zdb_action_allowed for the table, row and companies. */
int perm_action_allowed(const char *name, const unsigned char *row, int action, int logical,
                        int physical);

/* perm_action_allowed with the company cursor's table and the roles' and physical company of its
 * company record (roles_company: its logical company but for the children of a cascade). */
int check_cursor_action_permission(const c_company_cursor *company_cursor, int action,
                                   const unsigned char *row);

/* The table command check of the table actions, with check_cursor_action_permission: create and
 * drop an index or the table, clear, lock and alter it (1, 2, 4, 5, 6, 7, 10) need more than 15;
 * clearing the reference counters and starting or ending an import (9, 11, 12) more than 7. A
 * refusal is logged under "check_perm" as "Unallowed operation (%s) on '%s'"; change_order,
 * nr_rows and upd_statistics pass. 0 or -1 (208). */
int check_table_command_permission(const c_company_cursor *company_cursor, int command);

/* The table permission over all roles: the best level any role grants for the physical company
 * and, when the logical company differs, the lower of that and the best for the logical one. 1
 * without roles; -1 when a condition cannot be decided on `row` (zdb_errno set). */
int get_table_permission(const c_company_cursor *company_cursor, const unsigned char *row);
/* The field permission of `column` over all roles for the logical company: 8 as soon as a role
 * grants it, else the highest level defined, 64 when no role defines the field. -1 with zdb_errno
 * 504 when `column` is not a column of the cursor's table. */
int get_table_field_permission(const dd_column *column, const c_company_cursor *company_cursor,
                               const unsigned char *row);

/* Per role: the table level for an action (levels 5 to 14; the first key found decides; a
 * conditional entry gives 1 for the table commands 4, 5, 6, 7, 10 and 32 for other actions; 1
 * when no key is found). */
int table_perm_for_action(const c_role *role, const char *name, int company, int action);
/* Per role: the table level for a row (levels 5 to 14; a chain that decides nothing lets the next
 * level decide; 1 when nothing decides); -1 when a condition cannot be decided (zdb_errno set). */
int row_perm(const c_role *role, const char *name, int company, const unsigned char *row);
/* Per role: the field level (levels 1 to 4 with the full column name; 64 when nothing decides). */
int field_perm(const c_role *role, const char *full_name, int company, const unsigned char *row);
/* A chain's level for a row: 32 when it is conditional and there is no row; else the highest
 * level of the conditional entries whose condition holds (16 at once; a "-" entry holds also where
 * its condition is neither true nor false, as the reads keep only the rows where it is false), the
 * level of an entry without condition when no condition held, or 0; -1 as soon as a condition
 * cannot be decided (zdb_errno set). */
int eval_perm_chain(const c_perm_entry *chain, const char *name, const unsigned char *row);
/* 1 when the entry's condition holds for `row` (an image of table `name`'s row), 0 when it does not
 * (or there is no row). A table permission's condition is decided by the SQL engine's reading
 * (see above): PERM_COND_UNKNOWN when it is neither true nor false for the row (a NULL operand:
 * the record time of a table without one of its own, a real that holds no number), -1 when it
 * cannot be decided, with zdb_errno the code of the failure and the engine's message logged. A
 * field permission's condition is evaluated by the expression evaluator: $$ is the value of the
 * entry's column, other names are columns of the table read from the row; values outside the
 * table's row image and columns of type 13 and 15 give 0. */
#define PERM_COND_UNKNOWN 2
int check_perm_condition(const char *name, const unsigned char *row, const c_perm_entry *entry);

/* Per role: the level of the first entry under the unconditional table keys (levels 7 to 14:
 * table and company, table, module, package, every table), or 1 when there is none. */
int role_unconditional_level(const c_role *role, const char *name, int company);

/* The table permission a query's UPDATE (needed PERM_MODIFY) or DELETE (PERM_DELETE) asks of the
 * roles, on table `name` for company b and, when a differs from b, for company a: 1 allowed, 0
 * refused. A role refuses as soon as it grants the table (unconditionally by its first key found,
 * or by any conditional entry) with a level above "-" but below `needed`; roles without entries
 * for the table, or with "-" only, do not refuse. A user of type "S" is always allowed. */
int role_table_permission(int needed, const char *name, int a, int b);

/* 1 when the user's roles restrict the rows of table `name` read for the logical company
 * `logical`: the restriction that the query engines put on the table's reads
 * (c_role_restriction.h) is not "every row" (a row condition, or no access); 0 when every row is
 * shown, always for a user of type "S". */
int perm_rows_restricted(const char *name, int logical);

/* perm_rows_restricted for the company cursor's table and roles' company, kept in the table
 * attachment (C_ROLES_ROWS_*) when that is its logical company: when it is 1, the reads that the
 * record API answers without SQL (by key) judge the row they read (cursor_row_visible). */
int cursor_rows_restricted(c_company_cursor *company_cursor);

/* 1 when the user's roles show no row of the company cursor's table for its roles' company: no
 * role grants the table (its restriction is the always-false condition) and every entry's
 * condition text parses (one that does not fails each read); 0 otherwise, always for a user of
 * type "S". Kept beside cursor_rows_restricted. */
int cursor_rows_none(c_company_cursor *company_cursor);

/* 1 when the user's roles show the row image `row` of table `name` read for the logical company
 * `logical`: the restriction of perm_rows_restricted holds for it, each role condition decided
 * over the row as the permission checks decide it (check_perm_condition); 0 when the roles hide
 * it; -1 when a condition cannot be decided (zdb_errno set, as an SQL read of the table fails).
 * Always 1 for a user of type "S" and on a table whose rows the roles do not restrict. */
int perm_row_visible(const char *name, int logical, const unsigned char *row);

/* perm_row_visible for the company cursor's table and roles' company (1, 0 or -1); 1 without
 * asking the conditions when cursor_rows_restricted is 0. */
int cursor_row_visible(c_company_cursor *company_cursor, const unsigned char *row);

/* 1 when the roles allow `action` (PERM_ACTION_DELETE or PERM_ACTION_UPDATE) on every row of
 * table `name`, whatever its values, and hide none of them: a role grants the table, for the
 * physical company and (when it differs) the logical one, a level above what the action needs by
 * an entry without a condition found first. Always 1 for a user of type "S"; 0 for another
 * action. */
int perm_rows_all_allowed(const char *name, int action, int logical, int physical);

/* The level that `action` needs to exceed, as zdb_action_allowed asks it: 15 for delete (102) and
 * the table commands 1, 2, 4, 5, 6, 7 and 10, 7 for insert (101) and the table commands 9, 11 and
 * 12, 3 for update (103) and repair (109); -1 for any other code. */
int perm_action_threshold(int action);

/* Which rows of table `name` the roles let the user `action` (PERM_ACTION_DELETE or
 * PERM_ACTION_UPDATE) for the logical company `logical` and the physical company `physical`, by
 * the rule of zdb_action_allowed over a row (c_role_restriction.h, build_action): 2 every row
 * (always for a user of type "S"), 1 the rows of a role condition, 0 no row (also for another
 * action). No condition is decided. */
int perm_action_rows(const char *name, int action, int logical, int physical);

/* 1 when some role has an entry of a company of its own (a key "<name>:<nnn>", conditional or
 * not) under a table key that applies to table `name` (the table, its module, its package or every
 * table), so that the roles may restrict the table differently per company; else 0. */
int role_company_specific(const char *name);

/* The companies of those entries: every company that some role names in a key of its own under a
 * table key that applies to table `name`, ascending, each once, into `out` (room for 1000
 * companies, 0 to 999); their number. Every other company gets the same restriction from the
 * roles, unless the table's company map maps it to another physical company. 0 for a user of type
 * "S". */
int role_named_companies(const char *name, int *out);

/* The dump of a row under a label, for the field permission trace; null: no dump. */
typedef void (*perm_row_printer_fn)(const char *label, const dd_table *table,
                                    const unsigned char *row);
void set_perm_row_printer(perm_row_printer_fn printer);

ZDB_END_DECLS

#endif
