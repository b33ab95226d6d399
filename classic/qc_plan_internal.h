// The pieces of the distribution plan (qc_plan.cpp) that the plans of several database views
// (qc_plan_views.cpp) share. Internal to the classic engine; single-threaded.
#pragma once

#include <cstddef>
#include <vector>

#include "classic/qc_parse.h"
#include "classic/qc_plan.h"

namespace qcplan {

// Zeroed memory of the plan in the current query's run-time group; null when memory runs out.
void *alloc(size_t size);
// A plan step (a leaf of kind AND) of operation `oper` over `left`; null without memory.
QpcCondNode *make_step(int oper, QpOperand *left);
// A plan operand of `kind`; null without memory.
QpOperand *make_operand(int32_t kind);
// Reports a refusal: the message (with `detail` in quotes when given), 215 in the query and
// zdb_errno. -1.
int refused(const char *message, const char *detail = nullptr);
// The NULL-ended host variables of a database view of `q`; null without memory.
QpcHostvarEntry **hostvars(QpcQuery *q);
// A top-level condition of a select part: 0 it needs no table (*node: a step of its own, run
// once before the database views), 1 it goes to the database views (*node: the condition, a
// company-number specification turned into its condition on the table's company), -1 reported.
int split_condition(QpcQuery *q, QpcCondNode *c, QpcCondNode **node);
// The stored columns of a table in row order (what a whole-table item delivers).
std::vector<dd_column *> columns_of(const dd_table *dd);
// The table a whole-table item names, or null.
QpcTable *item_table(QpcSelPart *sel, const QpcSelItem *item);
// Whether a select item has output columns of its own (not a column a t.* item delivers).
bool item_delivers(const QpcSelItem *item);

// A copy of condition `node` (a leaf, or a group with its members; operands shared) as a step of
// the library's walk over the database views: a top-level step of kind AND whatever its member
// kind was. Null without memory. Its links are set by link_step.
QpcCondNode *library_step(const QpcCondNode *node);
// Links a step to `follower`, the step after it: a leaf that holds goes on to `follower`; in a
// group a member of an AND chain goes on to the next member (the last one to `follower`), a member
// of an OR chain that holds to `follower` (one that does not hold is left for its next
// alternative by the walk's backtracking).
void link_step(QpcCondNode *step, QpcCondNode *follower);
// Whether `node` is a reference that keeps the referring rows whose referenced row is missing
// (REF CLEAR, SETUNREF, CLEARUNREF).
bool keeps_missing(const QpcCondNode *node);
// The "=" of a reference's two sides, as a new leaf: what the referenced table's view takes as its
// join to the referring value. Null without memory.
QpcCondNode *reference_join(const QpcCondNode *reference);
// Gives view `v` the outer record of `reference`, whose referenced table `table` is the view's
// only table. -1 without memory.
int attach_outer(QpcDbView *v, const QpcCondNode *reference, QpcTable *table);

}  // namespace qcplan
