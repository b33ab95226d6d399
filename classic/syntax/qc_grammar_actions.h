/* The actions of the classic grammar (qc_grammar.y): each builds a piece of the current select
 * part when its construct is complete. Only the generated parser and qc_parse_text call them.
 * Texts passed in are token texts (valid during the parse); whatever is kept is copied into the
 * query's compile group. Operands and nodes come back null when memory runs out or after a
 * reported error; the actions accept null inputs and pass them on. */
#ifndef CLASSIC_SYNTAX_QC_GRAMMAR_ACTIONS_H
#define CLASSIC_SYNTAX_QC_GRAMMAR_ACTIONS_H

#include "classic/syntax/qc_parse.h"

/* NOT parity of the condition being read (0 even, 1 odd) and the FOR UPDATE of the table
 * reference being read. */
extern int qc_not_parity;
extern int qc_table_for_update;
/* The token the parser reads before the text's first one (QC_TOK_CONDITION_TEXT for a condition
 * of qc_parse_condition), 0 for a statement; taken back to 0 when read. */
extern int qc_start_token;

/* The first token of a condition text (qc_parse_condition): no statement begins with it. */
#define QC_TOK_CONDITION_TEXT 357

/* The condition of a condition text is complete: kept as qc_parse_condition's chain. */
void qc_condition_text_done(QpcCondNode *node);

/* Resets the parse state for a new statement. */
void qc_parse_reset(void);
/* Records error 302 and reports the token at which the parse stopped. */
void qc_syntax_error(void);

void qc_begin_statement(int flag);
void qc_complete_select(void);
void qc_end_select(void);
void qc_add_item(int item_class, int function, const char *name);
void qc_item_target(const char *hostvar);
void qc_table_ref(const char *name, const char *alias);

/* A predicate of a condition is complete: a null `node` (the predicate could not be made) that
 * nothing was reported for since the last predicate or assignment is reported here, so that no
 * predicate is dropped from a statement that parses. Returns `node`. */
QpcCondNode *qc_condition_made(QpcCondNode *node);
/* The same for an assignment of a SET clause to `name`: `result` is qc_set_column's. */
void qc_assignment_made(int result, const char *name);
QpcCondNode *qc_join(QpcCondNode *left, QpcCondNode *right, int written_and);
QpcCondNode *qc_and_member(QpcCondNode *node);
QpcCondNode *qc_top_chain(QpcCondNode *node);
void qc_set_where(QpcCondNode *node);
QpcCondNode *qc_comparison(QpOperand *left, int oper, QpOperand *right);
void qc_in_begin(QpOperand *left, int written_not);
void qc_in_value(int token, const char *text);
QpcCondNode *qc_in_done(void);
QpcCondNode *qc_in_subquery(QpOperand *left, int written_not, QpcSelPart *sub);
QpcCondNode *qc_exists(QpcSelPart *sub);
QpcCondNode *qc_alike(QpOperand *left, int written_not, const char *pattern, const char *escape);
QpcCondNode *qc_like(QpOperand *left, int written_not, const char *pattern);
QpcCondNode *qc_range(QpOperand *left, int written_not, int oper, QpOperand *low, QpOperand *high);
QpOperand *qc_subquery_operand(QpcSelPart *sub);
/* A subquery begins: a new select part under the current one. It ends: the parent is current
 * again and the clause phase is the one the subquery interrupted (its HAVING's, else WHERE's). */
void qc_begin_subquery(void);
QpcSelPart *qc_end_subquery(void);
QpcCondNode *qc_reference(int direction, QpOperand *value, const char *target, const char *from,
                          int unref);
QpOperand *qc_reference_name(const char *name);
/* Restarts the numbering of the intermediate tables of reference paths. */
void qc_reference_reset(void);
/* The reference of `value` to the table `target` along the dictionary's reference path (from the
 * table or column `from`, else from the value's column or table, through the `path_count` PATH
 * columns): a chain of REF predicates in path order, one per step, each step but the last adding
 * an intermediate table "%s#%d"; the target's reference column is set and each step records a
 * dependency of weight 4. *handled is 0 when no path starts at the source column and no "from"
 * was given (the caller then takes the index reference); otherwise the chain, or null after a
 * reported error. */
QpcCondNode *qc_reference_path(int direction, QpOperand *value, const char *target,
                               const char *from, int unref, const char *const *path, int path_count,
                               int *handled);
/* The reference of `value` to the index of the target "T" (its key column "_index1") or "T.col"
 * (a key column, or the one column of a key) of the current select part: one REF leaf comparing
 * the value, matched to the column (a single value facing a combined column becomes a combined
 * value of one element), with the column, operator `unref` or 25 (setunref); the table's
 * reference column is set. Null after "Unknown table '%s'", "Table '%s' has no column '%s'",
 * "REFERENCE allowed for index only", "Type incompatibility in REFERENCE" or "Multiple reference
 * not allowed (table '%s')". */
QpcCondNode *qc_reference_index(QpOperand *value, const char *target, int unref);
void qc_path_begin(void);
void qc_path_name(const char *name);

QpOperand *qc_long_operand(long value);
/* The operand of written decimal `digits` (negated when `negative`): a long when the value fits
 * in 32 bits, else a real of the same value. Null without memory. */
QpOperand *qc_integer_operand(const char *digits, int negative);
QpOperand *qc_real_operand(const char *text, int negative);
QpOperand *qc_string_operand(const char *text);
QpOperand *qc_hostvar_operand(const char *text);
QpOperand *qc_current_operand(int timestamp);
QpOperand *qc_aggregate_operand(int function, const char *name);
QpOperand *qc_subscript(QpOperand *base, QpOperand *first, QpOperand *second, QpOperand *size);
QpOperand *qc_today_operand(void);
QpOperand *qc_date_operand(const char *y, const char *m, const char *d, int literal);
QpOperand *qc_date_string_operand(const char *text);
QpOperand *qc_timestamp_operand(const char *text);
QpOperand *qc_combined_add(QpOperand *list, QpOperand *element);
QpOperand *qc_combined_operand(QpOperand *list);

void qc_group_item(const char *name);
void qc_group_done(int written);
void qc_order_item(const char *text, int is_number, int direction);
/* ORDER BY a combined column (or key column "_index<n>") `use` of `sel`: one entry per element
 * column (named t.col) in element order, each needing a select item of its own ("Illegal ORDER
 * BY argument: %s" naming the first that has none). */
void qc_order_combined(QpcSelPart *sel, QpcColUse *use, int direction);
void qc_retry(int repeat_last);

void qc_hints_begin(void);
void qc_index_numbers_clear(void);
void qc_index_number(const char *digits);
void qc_index_hint(const char *table, int direction);
void qc_hint_row_mode(int mode);
void qc_hint_array_fetch(int mode);
void qc_hint_array_size(const char *digits);
void qc_hint_buffer(const char *digits);
void qc_hint_string(const char *text);
void qc_hint_flag(int flag, const char *message);

#endif
