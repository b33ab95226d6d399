/* The classic compiler: the grammar that parses one classic statement into the select parts of
 * the current query, and the semantic routines its actions call as each construct completes.
 *
 * Everything made while parsing lives in the current query's compile memory group (qp_alloc).
 * The parse state (current select part, NOT parity, clause phase) is process-wide and valid
 * during one parse only: one statement is compiled at a time. Semantic errors are reported
 * through qc_error and the parse goes on; a syntax error stops it. */
#ifndef CLASSIC_SYNTAX_QC_PARSE_H
#define CLASSIC_SYNTAX_QC_PARSE_H

#include <stdint.h>

#include "classic/model/qc_select_items.h"
#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

/* Parse mode flags (qc_parse_mode). */
#define QC_PARSE_COLLECT_NAMES 0x2

/* Longest string hint, terminator not counted, is one less than this. */
#define QC_STRING_HINT_MAX 1024

ZDB_BEGIN_DECLS

/* The parse mode of the statement being compiled (QC_PARSE_*). */
extern int32_t qc_parse_mode;
/* The current select part while parsing, else null. */
extern QpcSelPart *qc_current_sel;

/* Receives the host-variable names met in the name-collecting mode: the name (without ':') and
 * its kind (1 select target, 2 operand). Null: names are not collected. */
typedef void (*qc_host_name_fn)(const char *name, int kind);
extern qc_host_name_fn qc_note_host_var;

/* Tells the host, in the name-collecting mode, a table or column the statement uses: the name
 * and its kind (SQL_WHERE_USED_*). Filled in when the library is loaded by the statement
 * interface (the host's where-used function); null: nobody is told. */
typedef int (*qc_where_used_fn)(const char *name, int kind);
extern qc_where_used_fn qc_note_where_used;

/* Parses the whole statement `text` into the current query (Qpc_top), whose own select part is
 * made here when it has none: scans it with the classic scanner and runs the grammar. 0 when
 * the text was accepted (semantic errors may have been reported), 1 after a syntax error, 2 when
 * the parser stack was exhausted, -1 without a current query or when the scanner cannot start.
 * The scanner's token group is emptied before returning. */
int qc_parse_text(const char *text);

/* The generated parser over qc_next_token: 0 accepted, 1 syntax error, 2 stack exhausted. */
int qc_grammar_parse(void);

/* While a condition of one table is compiled (qc_parse_condition): that table, whose columns are
 * the only names of the condition; else null. */
extern QpcTable *qc_condition_table;

/* Compiles `text`, a condition of the classic grammar over the columns of `table` only (each name
 * written "_.<column>"), into select part `sel` of the current query (Qpc_top, whose clause phase
 * is WHERE meanwhile and restored after), as qc_parse_text compiles a WHERE clause: *chain is the
 * condition as a chain of AND members (an OR at its top wrapped in one group). Errors are
 * reported and counted (qc_error); "Table %s has no column '%s'" for a name that is no column of
 * the table. 0 when the text was accepted and nothing was reported meanwhile, else -1 (*chain
 * null). The scanner's token group is emptied before returning. */
int qc_parse_condition(const char *text, QpcSelPart *sel, QpcTable *table, QpcCondNode **chain);

/* A zeroed select part appended to the current query's list; null without a current query or
 * memory. */
QpcSelPart *qc_new_select_part(void);

/* Tables of `sel` by name (flags 0x1), else from the dictionary (0x2; 0x4 reports "Unknown
 * table '%s'"); 0x8 marks the table FOR UPDATE. `dd_name` is the dictionary name (null: the
 * name). The table, or null. */
QpcTable *qc_find_table(const char *name, QpcSelPart *sel, const char *dd_name, int flags);

/* The used column of `name` (qualified "t.col" or plain) in `sel`, searching outer select parts
 * when `search_outer`, adding a qualified name's table from the dictionary when `add_table`.
 * Reports ambiguity and (with add_table) unknown columns; null when not found. */
QpcColUse *qc_find_column(QpcSelPart *sel, const char *name, int search_outer, int add_table);

/* The operand of a NAME in an expression: a column, or an enumeration constant; reports
 * "Unknown column '%s'" and returns null otherwise. */
QpOperand *qc_column_operand(const char *name);

/* The query's host variable `name`, added (type byte 4) when new; null without memory. */
QpcHostvarEntry *qc_find_hostvar(const char *name);

/* Clause checks of a comparison: 0, or -1 after reporting. */
int qc_check_operand(const QpOperand *operand);
int qc_check_operator(int oper);

/* The COUNT step at the end of a select part: the company-number conditions of its WHERE chain are
 * checked first (a misuse is reported and ends the step); then, when its select list holds an AVG
 * and no COUNT, a
 * COUNT function record over qc_refcnt_column of the select part's first table is added to that
 * table once (traced "Select COUNT() added\n" under classic trace flag 0x2). */
void qc_add_count(QpcSelPart *sel);

/* Generates the retry condition of the current select part from its ORDER BY list, ahead of its
 * WHERE condition, and marks the select part 0x200 (and 0x400 with `repeat_last`). A GROUP BY
 * list is refused with a message. The record goes to QpcSelPart.retry_record and its condition
 * to QpcSelPart.retry_condition. */
void qc_gen_retry_condition(int repeat_last);

/* A combined value whose elements are columns of one table that make up a whole index of it,
 * in the index's order, becomes (in place) a QPC_COMB_COL over the index's key column
 * "_index<n>" keeping the written list; any other operand comes back unchanged. Returns
 * `operand`. */
QpOperand *qc_combined_to_column(QpOperand *operand);

/* One written value of an IN list: its scanner token (QC_TOK_INTEGER, QC_TOK_REAL,
 * QC_TOK_STRING or QC_TOK_IDENT for an enumeration constant) and its text. */
typedef struct QcSetValue {
    int token;
    const char *text;
} QcSetValue;

/* Makes the right operand of `predicate` a QP_SET over a one-column row data store holding the
 * `count` written values (borrowed), typed after the left operand: a column's mapped type and
 * size (also for a HAVING operand over a column's values; COUNT an integer, AVG a double), a
 * string literal's length; otherwise (host variables, number literals) the values decide: strings
 * as wide as the longest, doubles when any number has a fraction, else integers. Strings are
 * blank-padded to the width; a value that no value of the left side can equal (a string longer
 * than the column, a fraction in an integer set) adds no row. Returns 0; -1 after a report:
 * mismatched values ("Invalid set element: '%s'", "Invalid enum set elt: '%s'", "Type
 * incompatibility for set ..."; the other values are still added), a left side that cannot hold
 * one ("Illegal operand (type %d) in set predicate"), values wider than a row can be, no memory
 * (no set then). */
int qc_build_set(QpcPredicate *predicate, const QcSetValue *values, int32_t count);

/* Adds the assignment `name` = `value` to the current select part (UPDATE): 0, or -1 when it
 * is not added (a missing value, an unknown or unfit column, a value of the wrong type, no
 * memory); the caller reports a failure nothing was reported for. */
int qc_set_column(const char *name, QpOperand *value);

/* Completes the select list of `sel` after its FROM clause: t.* items for the tables marked FOR
 * UPDATE (QPC_ITEM_FOR_UPDATE) and for every table under "*", a table named alone made t.*, every
 * t.* expanded (qc_expand_table) and bound to its table's row buffer, the column items resolved
 * and typed, and the list reordered: columns and aggregates, then t.* items, then the "_dlock"
 * items, then "*" items. Problems are reported through qc_error; the list is traced before and
 * after under classic trace flag 0x2. */
void qc_complete_select1(QpcSelPart *sel);

/* The function record (`column`, `function`) of `table`, found or added (column null for a COUNT
 * over a table without a counter column); null without a table or memory. */
QpcFunction *qc_function_record(QpcTable *table, dd_column *column, int function);

/* Appends to the select list of `sel` one resolved, unwritten column item per column of
 * `table`'s dictionary table in dictionary order (combined, inactive and system columns left
 * out; named alias.column under an alias, else by the dictionary's full name; a column already
 * selected is not added twice), then its "_compnr" item and, for a table marked FOR UPDATE, its
 * "_dlock" item (each when the dictionary has the column). Marks the table expanded (and
 * selected when it appended a column). False when memory runs out. */
int qc_expand_table(QpcSelPart *sel, QpcTable *table);

ZDB_END_DECLS

#endif
