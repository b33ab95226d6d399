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

#include "classic/model/qp_tree.h"
#include "zdb_export.h"

/* QpcSelPart.flags set by the grammar. */
#define QPC_SEL_FOR_UPDATE 0x0004
#define QPC_SEL_GROUPED 0x0008
#define QPC_SEL_ORDERED 0x0010
#define QPC_SEL_PREPARED 0x0020
#define QPC_SEL_SAVED_NOT 0x0040
#define QPC_SEL_SAVED_HAVING 0x0080 /* a subquery of its HAVING is being parsed */
#define QPC_SEL_RETRY 0x0200
#define QPC_SEL_RETRY_LAST 0x0400
#define QPC_SEL_SELECT 0x1000
#define QPC_SEL_DELETE 0x2000
#define QPC_SEL_UPDATE 0x4000

/* QpcSelItem.kind: function in bits 0..2, class in bits 3..5, then flags. */
#define QPC_ITEM_FUNCTION 0x0007
#define QPC_ITEM_CLASS_SHIFT 3
#define QPC_ITEM_CLASS 0x0038
#define QPC_ITEM_WRITTEN 0x0040
#define QPC_ITEM_RESOLVED 0x0100
#define QPC_ITEM_GROUP 0x0200
#define QPC_ITEM_FOR_UPDATE 0x0400 /* t.* of a table marked FOR UPDATE */
#define QPC_ITEM_DLOCK 0x1000      /* the table's delayed-lock column "_dlock" */
#define QPC_ITEM_COMPNR 0x2000     /* the company-number column "_compnr" */

#define QPC_FN_COUNT 2
#define QPC_FN_MIN 3
#define QPC_FN_MAX 4
#define QPC_FN_AVG 5
#define QPC_FN_SUM 6

/* Parse mode flags (qc_parse_mode). */
#define QC_PARSE_COLLECT_NAMES 0x2

/* Longest string hint, terminator not counted, is one less than this. */
#define QC_STRING_HINT_MAX 1024

ZDB_BEGIN_DECLS

/* An item of a select list. */
typedef struct QpcSelItem {
    struct QpcSelItem *next;
    char *name;     /* as written, or null */
    int32_t kind;   /* QPC_ITEM_* */
    void *resolved; /* once resolved: a plain column's (and the EXISTS item's) QpcColUse, an
                       aggregate's QpcFunction, a t.* item's QpcTable */
    int16_t type;
    int16_t size;
    char *host_target; /* host variable receiving the item, without ':' */
    uint32_t extvar;   /* the host's external variable (sql_sel_bind, or made at execution) */
} QpcSelItem;

/* The class of a select item (bits 3..5 of its kind). */
static inline int qc_item_class(const QpcSelItem *item) {
    return (item->kind & QPC_ITEM_CLASS) >> QPC_ITEM_CLASS_SHIFT;
}

/* An ORDER BY or GROUP BY entry, in written order. */
typedef struct QpcOrderItem {
    struct QpcOrderItem *next;
    struct QpcSelItem *item; /* the select item ordered by (ORDER BY) */
    char *name;              /* as written (a number's digits for positions) */
    int32_t position;        /* the written number, 0 for names */
    int32_t direction;       /* 0 ascending, 1 descending */
} QpcOrderItem;

/* A SET assignment of an UPDATE. */
typedef struct QpcAssignment {
    struct QpcAssignment *next;
    QpcColUse *column;
    QpOperand *value;
} QpcAssignment;

/* A value of the last saved row, compared by the retry condition. */
typedef struct QpcRetryValue {
    struct QpcRetryValue *next;
    QpcSelItem *item;
    QpOperand *value; /* QP_STRING, QP_LONG or QP_DOUBLE by the item's type */
} QpcRetryValue;

/* The retry record of a select part. */
typedef struct QpcRetryRecord {
    QpcCondNode *condition;
    QpcRetryValue *values;
} QpcRetryRecord;

/* The parse mode of the statement being compiled (QC_PARSE_*). */
extern int32_t qc_parse_mode;
/* The current select part while parsing, else null. */
extern QpcSelPart *qc_current_sel;

/* Receives the host-variable names met in the name-collecting mode: the name (without ':') and
 * its kind (1 select target, 2 operand). Null: names are not collected. */
typedef void (*qc_host_name_fn)(const char *name, int kind);
extern qc_host_name_fn qc_note_host_var;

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

/* The used-column record of `column` in `table`, added when new; null without memory. */
QpcColUse *qc_column_use(QpcTable *table, dd_column *column);

/* The operand of a NAME in an expression: a column, or an enumeration constant; reports
 * "Unknown column '%s'" and returns null otherwise. */
QpOperand *qc_column_operand(const char *name);

/* The query's host variable `name`, added (type byte 4) when new; null without memory. */
QpcHostvarEntry *qc_find_hostvar(const char *name);

/* Clause checks of a comparison: 0, or -1 after reporting. */
int qc_check_operand(const QpOperand *operand);
int qc_check_operator(int oper);

/* The column that counts the rows of `table`: its column "Refcntu", else "Refcntd", else the
 * first column of its primary key; the table's used-column record, or null when the table has
 * none of them or memory runs out. */
QpcColUse *qc_refcnt_column(QpcTable *table);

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

/* The table and dictionary column a resolved class-1 item refers to: a plain column's (or the
 * EXISTS item's) used column, an aggregate's function record (a COUNT's column is its table's
 * counter column, null when the table has none). 1 with both set, 0 (nothing set) for an
 * unresolved item or one of another class. */
int qc_item_column(const QpcSelItem *item, QpcTable **table, dd_column **column);

/* 1 when `column` is one of its table's two system columns ("_dlock", "_compnr"), else 0. */
int qc_system_column(const dd_column *column);

/* Appends to the select list of `sel` one resolved, unwritten column item per column of
 * `table`'s dictionary table in dictionary order (combined, inactive and system columns left
 * out; named alias.column under an alias, else by the dictionary's full name; a column already
 * selected is not added twice), then its "_compnr" item and, for a table marked FOR UPDATE, its
 * "_dlock" item (each when the dictionary has the column). Marks the table expanded (and
 * selected when it appended a column). False when memory runs out. */
int qc_expand_table(QpcSelPart *sel, QpcTable *table);

ZDB_END_DECLS

#endif
