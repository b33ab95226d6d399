/* The classic engine's code name table (operators, operand kinds, node kinds and DBV tags, each
 * with its clause flags), arithmetic sub-expressions, and the small helpers that make condition
 * nodes. Codes are also the bytes that travel to drivers. */
#ifndef CLASSIC_RUN_QP_OPER_H
#define CLASSIC_RUN_QP_OPER_H

#include <stdint.h>

#include "classic/model/qp_tree.h"
#include "zdb_export.h"

#define QP_CODE_COUNT 230

/* Clause flags of a code. */
#define QP_FLAG_CONDITION 0x01
#define QP_FLAG_OPERAND 0x02
#define QP_FLAG_WHERE 0x08
#define QP_FLAG_HAVING 0x10

ZDB_BEGIN_DECLS

typedef struct QpCodeName {
    int16_t code;
    int16_t flags;
    const char *name; /* null for codes with flags but no name */
} QpCodeName;

/* Indexed by code; entries without meaning are zero. Filled by qp_init_code_names. */
extern QpCodeName qp_code_names[QP_CODE_COUNT];

/* Fills qp_code_names on the first call (qc_init_keywords calls it); an entry filled twice is
 * traced "Duplicate entry %d\n" and overwritten. */
void qp_init_code_names(void);

/* The name of a code; when the table's entry does not carry that code (no meaning, or outside the
 * table) the illegal condition is traced first and "??" returned. A code with flags but no name
 * gives "". */
const char *qp_oper_name(int code);
/* The flags of a code, 0 for a code without an entry. */
int qp_oper_flags(int code);
int qp_oper_where_ok(int code);
int qp_oper_having_ok(int code);

/* The printed name of a type detail class: "[STRING]" 2, "[NUMBER]" 3, "[UNKNOWN]" 4,
 * "[COMBINED]" 5, "??" otherwise. */
const char *qp_type_name(int type);

/* A QP_SUBEXPR operand over `left` and `right` (null for one-operand operators) with operator
 * `oper`. Type conflicts and operators outside 150..158 are reported through qc_error and leave
 * type 1 (error) in the node, which is still returned; null only when memory runs out. No
 * constants are folded. */
QpOperand *make_sub_expr(QpOperand *left, QpOperand *right, int oper);

/* A new leaf node (AND member) over a new predicate; null when memory runs out. */
QpcCondNode *qp_new_leaf(QpOperand *left, int oper, QpOperand *right);
/* A leaf whose predicate has operator 32 "EndQ". */
QpcCondNode *qp_new_endq_condition(void);
/* A group node (AND member) holding `node` as its chain; with `copy` a copy of the node (its
 * next link cleared) is wrapped instead. Null when memory runs out. */
QpcCondNode *qp_wrap_in_and_group(QpcCondNode *node, int copy);
/* Sets each leaf's parent link to the node that follows its chain (`follower` for the top chain),
 * recursively. */
void qp_link_condition_parents(QpcCondNode *chain, QpcCondNode *follower);

ZDB_END_DECLS

#endif
