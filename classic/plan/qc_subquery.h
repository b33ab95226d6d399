/* Subqueries of a classic query in its distribution plan.
 *
 * A subquery (IN, NOT IN, EXISTS, NOT EXISTS or a single value compared) either joins the
 * database view of the query it sits in, when every table it and its nested subqueries read lives
 * with that view's driver and the driver can take it whole (no grouping of its own, no company
 * specification): the view's statement then carries it as a subquery section (48) and the driver
 * evaluates it with the rest of the view. Or it gets a plan of its own: a database view over its
 * tables on their driver, when it is one view of one driver whose nested subqueries join it and
 * which reads no more of its enclosing rows than plain columns of the main query; otherwise a
 * plan as of a query of its own (qc_build_subquery_views): views per driver, a table read in other
 * companies a view of its own with company passes, its own subqueries planned alike (joined,
 * sent as run values, or evaluated by the library per row of its views), library conditions
 * between its views. An uncorrelated one is materialised by a subquery step before the views that
 * send its result run: its evaluation record's walk (qp_view_materialise) makes a single value
 * (mode 1), a set (mode 2) or an existence flag (mode 3), sent to the enclosing view as a run value
 * (52 and DBV_SEND_SUBQ_RESULT).
 *
 * A single-value subquery gives the null value for no row (also when HAVING removes its only
 * group) and fails with "Subquery should return just 1 result" for two rows or more. The null
 * value travels as a set without rows (a value of the protocol is a text, a long, a double or a
 * set), which our driver takes for NULL where one value is expected.
 *
 * A subquery of a plan of its own that reads values of enclosing rows (correlated: columns,
 * aggregates, company numbers of the tables of any enclosing query) runs again for every such
 * row: each value goes to its views as a host variable of its own, evaluated by the library from
 * the enclosing rows (for a subquery of a HAVING that the result store evaluates, from the group
 * being finished), and the condition that holds it is evaluated in the library after the views it
 * reads delivered their rows. Where the plan of one view cannot do that (the condition is not a
 * predicate of its own in the main WHERE, or the main query groups or asks for unique rows), the
 * query takes a plan of several views with its one view, whose store groups and makes rows unique.
 *
 * In a plan of several views each top-level condition that holds subqueries is placed on its own
 * (qc_views_subquery_member): joined to the view of its tables, sent as run values to that view,
 * or evaluated whole in the library after the last view it reads.
 *
 * Records live in the query's run-time group with the rest of the plan. Single-threaded. */
#ifndef CLASSIC_PLAN_QC_SUBQUERY_H
#define CLASSIC_PLAN_QC_SUBQUERY_H

#include <vector>

#include "classic/plan/qc_plan.h"
#include "classic/run/qp_walk.h"

/* The evaluation record of a subquery with a plan of its own (QpcSelPart.evaluation of the
 * subquery points at it): the record, then what its materialisation keeps. */
struct QcSubqueryPlan {
    QpcEvalRecord record; /* mode 1 value, 2 set, 3 existence in the low bits of its flags */
    QpcSelPart *sel;
    int mode;
    QpOperand result; /* the current result: a value, the null value, the set, the flag */
    QpOperand sent;   /* what the enclosing view sends: the result, a null as an empty set */
    QpRds *set;       /* mode 2 the set, mode 1 the empty set that stands for null */
    char *text;       /* the buffer of a text value, text_size bytes */
    int32_t text_size;
    QpDouble number; /* the record of a double value */
    /* A correlated subquery: the values of its enclosing queries' rows it reads (columns,
     * aggregates, company numbers of their tables), each sent to its views as a host variable of
     * its own (outer[i].var, one of outer_vars) whose value is evaluated from the enclosing rows
     * (or the group being finished) before each run. */
    int32_t outer_count;
    QpcOuterValue *outer;
    QpcHostvarEntry *outer_vars;
    char **outer_text; /* per outer value, the buffer of its text (outer_text_size bytes) */
    int32_t *outer_text_size;
    QpDouble *outer_number;
    QpRds *no_value; /* the set without rows that stands for a null outer value */
};

/* The operator of the predicate of `chain` (nested chains included) that holds subquery `sub` as
 * an operand, 0 when none holds it: the result kind qc_build_subquery_plan takes. */
int qc_subquery_operator(QpcCondNode *chain, const QpcSelPart *sub);

/* Decides, for every subquery of the query's main select part (nested ones with them), whether it
 * joins the main database view of driver `driver` (traced under classic trace flag 0x2 as "Check
 * if subquery operates on same driver .." and " .. ok\n" or " .. not ok\n"). The tables of the
 * subqueries that join are appended to *joined and marked as in the view. Clears the marks of an
 * earlier plan first. 0, or -1 after a report (zdb_errno 215 and the query's error). */
int qc_plan_subqueries(QpcQuery *query, QpDriver *driver, std::vector<QpcTable *> *joined);

/* The columns of the main select part that the main view must deliver beyond its select items
 * because a condition the library evaluates per row reads them: the outer columns of a
 * correlated subquery with a plan of its own, and the other side of its predicate. Appended to
 * *out (function 0, position its index) unless there already. 0, or -1 after a report. */
int qc_subquery_outputs(QpcQuery *query, std::vector<QpcDbvOutCol> *out);

/* Builds the plans of the subqueries that did not join (qc_build_subquery_plan), lists them with
 * their sent results in `view` (subqueries and subquery_values), links their database views and
 * records into the query, and puts a subquery step (29 over a 52 operand) per subquery in front of
 * `record`'s steps. A correlated one is evaluated per row of the view instead: its condition (a
 * top-level predicate of the WHERE) leaves the view for a condition step after the view's step,
 * and the view no longer takes the row limit (the library counts the rows that pass). 0, or -1
 * after a report. */
int qc_plan_subquery_views(QpcQuery *query, QpcEvalRecord *record, QpcDbView *view);

/* The plan of one subquery `sub` of result kind `kind` (13, 14 a set; 15, 16 existence; other a
 * single value): a database view over its tables (and those of the subqueries that join it) with
 * one output column, its select item, grouped by the driver when the item is an aggregate or the
 * subquery groups; over tables of several drivers (uncorrelated, without subqueries of its own)
 * the views of qc_build_subquery_views, an aggregate grouped in the record's store. The
 * evaluation record (with its output column and result store) in sub->evaluation. With `steps`
 * given, a subquery step is appended to *steps and the subquery marked as evaluated with a view
 * (QPC_SEL_WITH_VIEW). The record, or null after a report. */
QcSubqueryPlan *qc_build_subquery_plan(QpcSelPart *sub, int kind,
                                       std::vector<QpcCondNode *> *steps);

/* Where a plan of several database views puts a top-level condition of the main WHERE that holds
 * subqueries (qc_views_subquery_member). */
struct QcSubqueryMember {
    /* the view whose WHERE takes it, or after whose step the library evaluates it (-1 with a
     * step: it reads no table of the plan, and is evaluated before the views) */
    int view;
    QpcCondNode *step; /* null: the view's WHERE takes the condition; else the library's step */
    std::vector<QpcColUse *> columns; /* with a step: the columns of the views it reads */
};

/* For a plan of several database views of select part `sel` (`views`: each view's tables, in walk
 * order; every table of a view has the view's driver; `join_only[k]` set for a view whose WHERE
 * takes only its join, a view joined by an outer reference): places a top-level condition `node`
 * of its WHERE that holds subqueries. Values of enclosing queries' rows (when `sel` is a
 * subquery) are host variables of its views and count as no table here. When every table of `sel`
 * it reads (its own and those its subqueries' outer columns name) belongs to one view that is not
 * join-only, or it reads none, and
 * that view's driver (for none, the first view's, not join-only, whose driver does) takes every
 * subquery of it whole, the subqueries join that view: their tables are appended to its table list
 * and the view's WHERE takes the condition. Otherwise every subquery of it gets a plan of its own
 * (QPC_SEL_WITH_VIEW); without a correlated one, and when the view of its tables is not join-only,
 * the view's WHERE of its tables (the first view without tables) takes the condition and the
 * results are sent as run values; else (a correlated one, tables of several views, a join-only
 * view's tables) the library evaluates the whole condition as a step (qcplan::library_step: a copy,
 * with an OR's alternatives) after the last view it reads, and *out lists the columns it reads (a
 * combined column's elements; a company number is read as its table's). 0 the condition holds no
 * subquery (nothing is done), 1 placed in *out, -1 after a report. */
int qc_views_subquery_member(QpcQuery *query, QpcSelPart *sel, QpcCondNode *node,
                             const std::vector<std::vector<QpcTable *> *> &views,
                             const std::vector<bool> &join_only, QcSubqueryMember *out);

/* For a plan of several database views of select part `sel` whose views are made
 * (record->views): the plans of its subqueries that did not join a view (and of those of its
 * HAVING, which the result store evaluates as it finishes the groups), the run values of each view
 * (the results of the uncorrelated subqueries its conditions hold), and the subquery steps, put in
 * front of *before, that materialise the uncorrelated ones once per run of the plan (per execution
 * for the main select part). The library's conditions take an uncorrelated result as that step
 * made it, and run a correlated subquery's plan per row with the values of the enclosing rows (a
 * HAVING's: of the group being finished). 0, or -1 after a report. */
int qc_views_subquery_plans(QpcQuery *query, QpcSelPart *sel, QpcEvalRecord *record,
                            std::vector<QpcCondNode *> *before);

/* After qc_plan_subqueries: whether the plan of one view cannot take the query's subqueries and
 * a plan of several views (here with one) must: a correlated subquery with a plan of its own
 * sits inside an OR or a group, or the main query groups or asks for unique rows (both then made
 * in the result store, after the library's test of each row). */
bool qc_subqueries_need_views(QpcQuery *query);

/* Materialises the subquery through its evaluation record's walk (qp_view_materialise) and keeps
 * the result in the plan (a text without its padding blanks; `sent` a null value as the empty
 * set): 0, or -1 after a report ("Subquery should return just 1 result", the fetch's error). */
int qc_materialise_subquery(QcSubqueryPlan *plan);

#endif
