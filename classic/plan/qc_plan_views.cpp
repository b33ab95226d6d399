// Plans over several database views: tables collected level by level per driver, input groups,
// the split of the conditions between the views and the library, ORDER BY in the result store, and
// the library's values of the views' columns for the conditions it evaluates.
//
// The split of the conditions (each top-level member of the WHERE chain):
// - a single predicate without a table runs once in the library, before the first view, as a step
//   of its own (as in a plan of one view); a group (AND/OR) without a table goes to the first
//   view's WHERE;
// - a condition whose tables all belong to one view goes to that view;
// - a comparison (=, <>, <, >, <=, >=) whose one side names only tables of a view and whose other
//   side is a plain column of an earlier view goes to that view too: the earlier column becomes an
//   input column (written as INCOL with its RDS In position) and the view runs again with the
//   values of each new row of the views before it;
// - every other condition over tables of several views, a single predicate or a chain (AND/OR
//   group), is evaluated in the library, as a condition step right after the step of the last
//   view it needs (its columns become output columns of their views); a chain's members are steps
//   of the walk, an OR member that does not hold giving way to the next one; a company number is
//   read as its table's "_compnr" column (the company of the row, also of a pass); a condition
//   with an aggregate (no row of a view holds one) is refused (215), one with a subquery is placed
//   as below; a reference inside it (an OR's member) compares like "=";
// - a reference that keeps the referring rows whose referenced row is missing (UNREF CLEAR,
//   SETUNREF, CLEARUNREF: an outer join) from columns of earlier views (a column, or a combined
//   value of columns, to a column or a combined column of the referenced table) to a later view
//   that holds the referenced table alone joins that view: the view takes the reference as "=" with
//   the referring columns as input and, when a run of it finds no row, gives one row with the
//   referenced table's columns cleared or unreferenced (qc_plan_outer.h); every other condition
//   over that view's table (a retry comparison and a condition with subqueries too) is the
//   library's, after the view's step, so that it sees that row as the referenced table's NULLs
//   and filters the row instead of clearing it (but a company-number condition on the table,
//   which chooses the company the view reads it in, and a restriction of the user's roles, which
//   chooses the rows the reference may find, stay the view's); a second such reference
//   of the same kind into the table joins it too (a row without a referenced row meets not all);
//   other forms (a referring value that is no column of an earlier view, references of different
//   kinds into one table) are refused (215); an inner one (UNREF SKIP) is a library condition
//   like "=".
// - run from its retry point, the comparison of the ORDER BY keys with the saved row's values
//   goes to the views that hold the keys (qcplan::retry_parts): the view that completes the keys
//   takes it whole, reading the earlier views' keys as input columns; each view before it that
//   holds a longer prefix of the keys takes that prefix at or after the saved values; a view
//   joined by an outer reference takes no part of it: its part is the library's, after its step.
// A top-level condition that holds subqueries is placed by the subquery planning
// (qc_views_subquery_member, qc_subquery.h): it joins the view of the tables it reads when that
// view's driver takes its subqueries whole (a condition without tables: the first view whose
// driver does; never a view joined by an outer reference); else its subqueries get views of their
// own, materialised once per execution by steps before the views and sent as run values to that
// view, or, when one of them is correlated, the condition reads tables of several views or the
// tables of a view joined by an outer reference, the library evaluates the whole condition (an
// OR with its alternatives) as a step after the last view it reads. Unique rows ("as prepared
// set") are made in the result store.
// Values of enclosing rows: in the plan of a subquery (qc_build_subquery_views) a column, aggregate
// or company number of an enclosing query's table is no table of the plan: its views read it as a
// host variable of their own (QpcDbView.outer_values), the library where it reads such values.
// Companies: a table read in other companies than the query's (through company passes) is a view
// of its own; its company-number conditions are left out of every WHERE (its passes give them). A
// table whose company comes from columns of other tables is collected last: those columns become
// output columns of their views, read by the library when the table's passes begin, per row of
// the views before it. ORDER BY and unique rows over several companies are done in the result
// store (its driver sees one pass at a time), as every grouping of several views is.
// Input groups: a later view gets one group per earlier view, with the columns of that view its
// conditions use, or else the reference-count column of that view's first table
// (qc_refcnt_column). Output columns of a view: the select items of its tables, then the columns
// the library's conditions and the later views' input groups take from it, each once.
#include "classic/plan/qc_plan_views.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "classic/plan/qc_company_pass.h"
#include "classic/model/qc_error.h"
#include "classic/syntax/qc_parse.h"
#include "classic/plan/qc_plan_internal.h"
#include "classic/plan/qc_roles.h"
#include "classic/plan/qc_subquery.h"
#include "classic/run/qp_dump.h"
#include "classic/run/qp_eval.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_view_group.h"
#include "classic/run/qp_view_store.h"
#include "platform/al_mem.h"

// An entry of an evaluation record's index of the columns its library conditions read.
struct QpcViewColumn {
    const QpcColUse *use;
    QpcDbView *view;
    int16_t out;  // the view's output column
};

namespace {

constexpr int kDbvSupplies = 0x1;  // another view of the plan takes input values from this one
constexpr int kDbvHasInput = 0x40;
constexpr int kTraceWarnings = 0x2;
constexpr int kTracePlan = 0x800;
constexpr int kModeStored = 4;

bool tracing(int bit) {
    return (qp_trace_flags & bit) != 0;
}

int level_of(const QpcTable *t) {
    // A table whose company comes from other tables' rows is read after them all.
    if (t->flags & QPC_TBL_DRIVER_LATE) return INT_MAX;
    return (t->flags & QPC_TBL_ORDERED) ? t->number : INT_MAX;
}

// The select part whose plan is being built: operands of tables outside it (and outside the
// subqueries nested in it) are values of an enclosing query's row, which its views read as host
// variables of their own (QpcDbView.outer_values) and the library as it reads such values.
const QpcSelPart *g_planned = nullptr;

// Sets g_planned for the scope of a plan's build and puts the enclosing build's back after it.
class PlannedScope {
  public:
    explicit PlannedScope(const QpcSelPart *sel) : previous_(g_planned) { g_planned = sel; }
    ~PlannedScope() { g_planned = previous_; }
    PlannedScope(const PlannedScope &) = delete;
    PlannedScope &operator=(const PlannedScope &) = delete;

  private:
    const QpcSelPart *previous_;
};

// Whether table `t` is one of the plan's select part or of a subquery nested in it.
bool planned_table(const QpcTable *t) {
    if (t == nullptr || g_planned == nullptr) return true;
    for (const QpcSelPart *s = t->sel_part; s != nullptr; s = s->parent)
        if (s == g_planned) return true;
    return false;
}

// A column one view takes from an earlier one.
struct InputColumn {
    QpcTable *table;
    dd_column *column;
};

struct Build {
    std::vector<QpcTable *> tables;
    std::vector<QpcCondNode *> where;
    std::vector<QpcCondNode *> after;  // library conditions after this view's row
    std::vector<QpcColUse *> read;     // the columns of this view those conditions read
    std::vector<QpcDbvOutCol> out;
    std::vector<std::vector<InputColumn>> inputs;  // per earlier view
    bool supplies = false;
    QpcDbView *view = nullptr;
    QpcCondNode *outer = nullptr;       // the reference that joins this view as an outer join
    QpcCondNode *outer_join = nullptr;  // its "=", which this view takes with the input column
    // Further references of the same kind into this view's table, and their "=": the view takes
    // them beside the first, a row without a referenced row being one that meets not all.
    std::vector<QpcCondNode *> more_outer, more_joins;
};

// The output column of (table, column) of a build, added when new.
int add_out(Build &b, QpcTable *t, dd_column *c) {
    for (size_t i = 0; i < b.out.size(); ++i)
        if (b.out[i].table == t && b.out[i].column == c && b.out[i].function == 0)
            return static_cast<int>(i);
    QpcDbvOutCol o{};
    o.table = t;
    o.column = c;
    o.position = static_cast<int16_t>(b.out.size());
    b.out.push_back(o);
    return o.position;
}

// What the operands of a condition name: its tables, the columns the library reads for it,
// whether every table operand is a plain column (QPC_COL) whose value the library can read, and
// whether the library can evaluate it at all (plain columns and combined columns, which it
// compares element by element).
struct Names {
    std::vector<QpcTable *> tables;
    std::vector<QpcColUse *> columns;
    bool plain = true;
    bool library = true;
    bool enclosing = false;  // a value of an enclosing query's row
};

void add_table(Names &n, QpcTable *t) {
    if (t != nullptr && std::find(n.tables.begin(), n.tables.end(), t) == n.tables.end())
        n.tables.push_back(t);
}

void operand_names(const QpOperand *op, Names &n);

void list_names(const QpOperandList *list, Names &n) {
    for (int i = 0; list != nullptr && i < list->count; ++i) operand_names(list->items[i], n);
}

void operand_names(const QpOperand *op, Names &n) {
    if (op == nullptr) return;
    switch (op->kind) {
        case QPC_COL: {
            auto *use = static_cast<QpcColUse *>(op->value.record);
            if (use == nullptr) return;
            if (!planned_table(use->table)) {
                n.enclosing = true;  // an enclosing row's value
                return;
            }
            add_table(n, use->table);
            n.columns.push_back(use);
            return;
        }
        case QPC_HAVING: {
            const auto *f = static_cast<const QpcFunction *>(op->value.record);
            if (f != nullptr && !planned_table(f->table)) return;  // an enclosing row's value
            n.plain = n.library = false;
            if (f != nullptr) add_table(n, f->table);
            return;
        }
        case QPC_COMPNR_TBL: {
            // The company of the table's row: its "_compnr" column where its view delivers it.
            auto *t = static_cast<QpcTable *>(op->value.record);
            if (!planned_table(t)) return;  // an enclosing row's value
            n.plain = false;
            add_table(n, t);
            if (QpcColUse *use = qc_compnr_use(t)) n.columns.push_back(use);
            return;
        }
        case QPC_REF_TABLE:
            n.plain = n.library = false;
            add_table(n, static_cast<QpcTable *>(op->value.record));
            return;
        case QP_SUBEXPR: {
            const auto *node = static_cast<const QpSubexprNode *>(op->value.record);
            if (node != nullptr)
                for (const QpOperand *o : node->operands) operand_names(o, n);
            return;
        }
        case QPC_COMBINED:
            list_names(static_cast<const QpOperandList *>(op->value.record), n);
            return;
        case QPC_COMB_COL: {
            const auto *c = static_cast<const QpCombColumn *>(op->value.record);
            n.plain = false;
            if (c != nullptr) {
                // Its table; the library reads its elements, the column has no value of its own.
                const QpOperand *whole = c->column;
                if (whole != nullptr && whole->kind == QPC_COL && whole->value.record != nullptr)
                    add_table(n, static_cast<const QpcColUse *>(whole->value.record)->table);
                list_names(c->elements, n);
            }
            return;
        }
        case QP_COMPNR_OPER: {
            const auto *rec = static_cast<const QpCompnrOper *>(op->value.record);
            if (rec != nullptr) operand_names(rec->value, n);
            return;
        }
        case QPC_SUBQUERY:
        case QPC_SUBQ_VIEW:
            n.plain = n.library = false;
            return;
        default:
            return;
    }
}

void node_names(const QpcCondNode *node, Names &n) {
    if (node == nullptr) return;
    if (node->kind & QPC_NODE_LEAF) {
        if (node->predicate != nullptr) {
            operand_names(node->predicate->left, n);
            operand_names(node->predicate->right, n);
        }
        return;
    }
    for (const QpcCondNode *c = node->chain; c != nullptr; c = c->next) node_names(c, n);
}

bool is_comparison(int oper) {
    return oper == QP_OP_EQ || oper == QP_OP_NE || oper == QP_OP_GT || oper == QP_OP_GE ||
           oper == QP_OP_LT || oper == QP_OP_LE;
}

// The view of a table in `views` (by index), -1 when none.
int view_of(const std::vector<Build> &views, const QpcTable *t) {
    for (size_t k = 0; k < views.size(); ++k)
        if (std::find(views[k].tables.begin(), views[k].tables.end(), t) != views[k].tables.end())
            return static_cast<int>(k);
    return -1;
}

// The plain columns of earlier views (before view k) that `op` is: a column, or a combined value
// of such columns; false for any other operand.
bool earlier_columns(const std::vector<Build> &views, int k, const QpOperand *op,
                     std::vector<QpcColUse *> *out) {
    if (op == nullptr) return false;
    if (op->kind == QPC_COMBINED) {
        const auto *list = static_cast<const QpOperandList *>(op->value.record);
        if (list == nullptr || list->count == 0) return false;
        for (int i = 0; i < list->count; ++i)
            if (!earlier_columns(views, k, list->items[i], out)) return false;
        return true;
    }
    if (op->kind != QPC_COL || op->value.record == nullptr) return false;
    auto *use = static_cast<QpcColUse *>(op->value.record);
    const int from = view_of(views, use->table);
    if (from < 0 || from >= k) return false;
    out->push_back(use);
    return true;
}

// For a comparison that view k can take with input columns: the plain columns of the earlier
// views that one side is (a column, or a combined value of such columns), the other side naming
// only tables of view k (columns, or a combined column of its table). Empty when the predicate is
// not of that form.
std::vector<QpcColUse *> input_sides(const std::vector<Build> &views, int k,
                                     const QpcPredicate *p) {
    std::vector<QpcColUse *> uses;
    if (p == nullptr || !is_comparison(p->oper)) return uses;
    const QpOperand *sides[2] = {p->left, p->right};
    for (int s = 0; s < 2; ++s) {
        uses.clear();
        if (!earlier_columns(views, k, sides[s], &uses)) continue;
        Names n;
        operand_names(sides[1 - s], n);
        if (!n.library || n.tables.empty()) continue;
        bool own = true;
        for (QpcTable *t : n.tables) own = own && view_of(views, t) == k;
        if (own && (uses.size() == 1 || sides[s]->kind == QPC_COMBINED)) return uses;
    }
    uses.clear();
    return uses;
}

// For a comparison that view k can take with an input column: the plain column of the earlier
// view (the other side names only tables of view k, plain columns). Null when the predicate is
// not of that form.
QpcColUse *input_side(const std::vector<Build> &views, int k, const QpcPredicate *p) {
    if (p == nullptr || !is_comparison(p->oper)) return nullptr;
    const QpOperand *sides[2] = {p->left, p->right};
    for (int s = 0; s < 2; ++s) {
        const QpOperand *outer = sides[s];
        const QpOperand *inner = sides[1 - s];
        if (outer == nullptr || outer->kind != QPC_COL || outer->value.record == nullptr) continue;
        auto *use = static_cast<QpcColUse *>(outer->value.record);
        const int from = view_of(views, use->table);
        if (from < 0 || from >= k) continue;
        Names n;
        operand_names(inner, n);
        if (!n.plain || n.tables.empty()) continue;
        bool own = true;
        for (QpcTable *t : n.tables) own = own && view_of(views, t) == k;
        if (own) return use;
    }
    return nullptr;
}

// The tables of the last level (level_of INT_MAX) of `left` so that a table whose company comes
// from other tables' rows follows those of them that are on that level, whatever the FROM order;
// otherwise in their order. Tables that name each other's rows keep their order (the company
// columns' check refuses them).
void order_by_company_sources(std::vector<QpcTable *> *left) {
    auto tail = std::find_if(left->begin(), left->end(),
                             [](const QpcTable *t) { return level_of(t) == INT_MAX; });
    std::vector<QpcTable *> rest(tail, left->end());
    left->erase(tail, left->end());
    while (!rest.empty()) {
        auto ready = std::find_if(rest.begin(), rest.end(), [&rest](const QpcTable *t) {
            for (QpcTable *from : qc_company_sources(t))
                if (from != t && std::find(rest.begin(), rest.end(), from) != rest.end())
                    return false;
            return true;
        });
        if (ready == rest.end()) ready = rest.begin();
        left->push_back(*ready);
        rest.erase(ready);
    }
}

// The tables of the select part level by level into runs of one driver: take the driver of the
// first unhandled table of the lowest level; collect its tables of that level; while every
// unhandled table of the level went to it and others remain, go on with the next level. The
// tables of `alone` are left out and get a view each, in their order, after the others.
std::vector<Build> collect_views(QpcSelPart *sel, const std::vector<QpcTable *> &alone) {
    std::vector<QpcTable *> left;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
        if (std::find(alone.begin(), alone.end(), t) == alone.end()) left.push_back(t);
    std::stable_sort(left.begin(), left.end(), [](const QpcTable *a, const QpcTable *b) {
        return level_of(a) < level_of(b);
    });
    order_by_company_sources(&left);
    std::vector<Build> views;
    while (!left.empty()) {
        Build b;
        const QpDriver *driver = left.front()->driver;
        int level = level_of(left.front());
        for (;;) {
            bool all = true;
            for (auto it = left.begin(); it != left.end();) {
                if (level_of(*it) != level) {
                    ++it;
                    continue;
                }
                if ((*it)->driver == driver &&
                    (b.tables.empty() ||
                     !(qc_table_reads_alone(*it) || qc_table_reads_alone(b.tables.front())))) {
                    b.tables.push_back(*it);
                    it = left.erase(it);
                } else {
                    all = false;
                    ++it;
                }
            }
            if (!all || left.empty() || level == INT_MAX) break;
            int next = INT_MAX;
            for (const QpcTable *t : left) next = std::min(next, level_of(t));
            if (next != level + 1 && next != INT_MAX) break;
            level = next;
        }
        views.push_back(std::move(b));
    }
    for (QpcTable *t : alone) {
        Build b;
        b.tables.push_back(t);
        views.push_back(std::move(b));
    }
    return views;
}

// The referenced tables of the references in the WHERE's top-level AND that keep the referring
// rows whose referenced row is missing and whose referring value lies with other drivers: each is
// read in a view of its own after the referring rows, whatever the table order put first.
std::vector<QpcTable *> outer_referenced(QpcSelPart *sel) {
    std::vector<QpcTable *> alone;
    QpcCondNode *first = qp_select_conditions(sel);
    if (first != nullptr && (first->kind & QPC_NODE_OR)) return alone;
    for (QpcCondNode *c = first; c != nullptr; c = c->next) {
        if (!qcplan::keeps_missing(c)) continue;
        Names referenced, referring;
        operand_names(c->predicate->right, referenced);
        operand_names(c->predicate->left, referring);
        if (referenced.tables.size() != 1) continue;
        QpcTable *t = referenced.tables.front();
        // A table the roles restrict is alone too, to take its restriction before the reference,
        // also from values of an enclosing query's row only (enclosing_reference).
        const bool restricted = qc_role_restricted(Qpc_top, t) != 0;
        if (referring.tables.empty() && !(restricted && referring.enclosing)) continue;
        bool elsewhere = true;
        for (const QpcTable *r : referring.tables)
            elsewhere = elsewhere && r != t && (r->driver != t->driver || restricted);
        if (elsewhere && std::find(alone.begin(), alone.end(), t) == alone.end())
            alone.push_back(t);
    }
    return alone;
}

template <typename T>
T *array_of(size_t count) {
    return static_cast<T *>(qcplan::alloc(sizeof(T) * (count > 0 ? count : 1)));
}

// The select items: their output columns in the views of their tables (whole-table items first,
// so that a column item of such a table is found among its columns). `where` gets the index of the
// view of each item, -1 for none.
int place_items(QpcSelPart *sel, QpcEvalRecord *e, std::vector<Build> &views,
                std::vector<int> *where) {
    int items = 0;
    for (auto *i = static_cast<QpcSelItem *>(sel->items); i != nullptr; i = i->next) ++items;
    e->item_count = items;
    e->item_position = array_of<int16_t>(items);
    e->item_columns = array_of<int16_t>(items);
    e->item_row = array_of<unsigned char *>(items);
    e->item_record = array_of<void *>(items);
    e->item_view = array_of<QpcDbView *>(items);
    if (e->item_position == nullptr || e->item_columns == nullptr || e->item_row == nullptr ||
        e->item_record == nullptr || e->item_view == nullptr)
        return -1;
    where->assign(static_cast<size_t>(items), -1);
    for (int pass = 2; pass >= 1; --pass) {
        int n = 0;
        for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr;
             item = item->next, ++n) {
            const int cls = qc_item_class(item);
            if (pass == 2) {
                e->item_position[n] = -1;
                e->item_columns[n] = 0;
                if (cls != 1 && cls != 2) return qc_refuse("Unexpected select item", item->name);
            }
            if (cls != pass) continue;
            if (cls == 1 && (item->kind & QPC_ITEM_FUNCTION) == QPC_FN_COUNT) {
                // A COUNT is computed where the rows are grouped, not delivered by a view.
                e->item_columns[n] = 1;
                continue;
            }
            if (cls == 1) {
                // A plain column's used column, or an aggregate's function record.
                QpcTable *table = nullptr;
                dd_column *column = nullptr;
                if (qc_item_column(item, &table, &column) == 0 || column == nullptr)
                    return qc_refuse("Unresolved select item", item->name);
                if (column->type == DD_TYPE_COMBINED)
                    return qc_refuse(qcplan::combined_item_refusal(), item->name);
                const int k = view_of(views, table);
                if (k < 0) return qc_refuse("Unknown table of select item", item->name);
                (*where)[static_cast<size_t>(n)] = k;
                e->item_position[n] = static_cast<int16_t>(add_out(views[k], table, column));
                if (qcplan::item_delivers(item)) e->item_columns[n] = 1;
                continue;
            }
            if (!qcplan::item_delivers(item)) continue;
            QpcTable *t = qcplan::item_table(sel, item);
            const int k = t != nullptr ? view_of(views, t) : -1;
            if (k < 0 || t->dd == nullptr)
                return qc_refuse("Unknown table of select item", item->name);
            (*where)[static_cast<size_t>(n)] = k;
            Build &b = views[k];
            e->item_position[n] = static_cast<int16_t>(b.out.size());
            for (dd_column *column : qcplan::columns_of(t->dd)) {
                QpcDbvOutCol o{};
                o.table = t;
                o.column = column;
                o.position = static_cast<int16_t>(b.out.size());
                b.out.push_back(o);
            }
            e->item_columns[n] = static_cast<int16_t>(b.out.size() - e->item_position[n]);
            auto *row = t->row;
            if (row == nullptr) {
                row = array_of<unsigned char>(static_cast<size_t>(t->dd->internal_length));
                if (row == nullptr) return -1;
                std::memcpy(row, t->dd->default_row, static_cast<size_t>(t->dd->internal_length));
            }
            e->item_row[n] = row;
        }
    }
    return 0;
}

// Whether the select part needs grouping (GROUP BY, HAVING or an aggregate item).
bool groups(const QpcSelPart *sel) {
    if ((sel->flags & QPC_SEL_GROUPED) || sel->group_by != nullptr || sel->having != nullptr)
        return true;
    for (auto *i = static_cast<const QpcSelItem *>(sel->items); i != nullptr; i = i->next)
        if (qc_item_class(i) == 1 && (i->kind & QPC_ITEM_FUNCTION) != 0) return true;
    return false;
}

// Input column `use` of an earlier view for view `k`, listed once in its group.
void add_input(std::vector<Build> &views, int k, const QpcColUse *use) {
    Build &b = views[static_cast<size_t>(k)];
    b.inputs.resize(static_cast<size_t>(k));
    auto &cols = b.inputs[static_cast<size_t>(view_of(views, use->table))];
    for (const InputColumn &ic : cols)
        if (ic.table == use->table && ic.column == use->column) return;
    cols.push_back({use->table, use->column});
}

// Condition `node` as the library's step after view `k`'s row: the columns it reads become output
// columns of their views. `n` holds its names (node_names). -1 without memory.
int add_library_step(std::vector<Build> &views, int k, QpcCondNode *node, const Names &n) {
    QpcCondNode *own = qcplan::library_step(node);
    if (own == nullptr) return -1;
    views[static_cast<size_t>(k)].after.push_back(own);
    for (QpcColUse *use : n.columns) {
        Build &from = views[static_cast<size_t>(view_of(views, use->table))];
        add_out(from, use->table, use->column);
        from.read.push_back(use);
    }
    return 0;
}

// The generated part of a retry condition whose keys lie in several views: its comparisons go to
// the views that hold the keys (qcplan::retry_parts); the comparison of a view joined by an outer
// reference, which takes only its join, is the library's after that view's row. 1 placed, 0 `c` is
// an ordinary condition, -1 reported.
int place_retry_condition(QpcSelPart *sel, QpcCondNode *c, std::vector<Build> &views) {
    std::vector<qcplan::RetryPart> parts;
    const int r = qcplan::retry_parts(
        sel, c, [&views](const QpcTable *t) { return view_of(views, t); }, &parts);
    if (r <= 0) return r;
    for (const qcplan::RetryPart &p : parts) {
        Build &b = views[static_cast<size_t>(p.view)];
        if (b.outer == nullptr) {
            for (const QpcColUse *use : p.inputs) add_input(views, p.view, use);
            b.where.push_back(p.condition);
            continue;
        }
        Names n;
        node_names(p.condition, n);
        if (add_library_step(views, p.view, p.condition, n) != 0) return -1;
    }
    return 1;
}

// A condition that holds subqueries, placed by the subquery planning (qc_views_subquery_member):
// into a view's WHERE, or as a library step after a view, whose columns it reads become output
// columns of their views. 1 placed, 0 it holds none, -1 reported.
int place_subquery_member(QpcQuery *q, QpcSelPart *sel, QpcCondNode *node,
                          std::vector<Build> &views, std::vector<QpcCondNode *> *tableless) {
    std::vector<std::vector<QpcTable *> *> tables;
    std::vector<bool> join_only;
    for (Build &b : views) {
        tables.push_back(&b.tables);
        join_only.push_back(b.outer != nullptr);
    }
    QcSubqueryMember m{};
    const int r = qc_views_subquery_member(q, sel, node, tables, join_only, &m);
    if (r <= 0) return r;
    if (m.step != nullptr && m.view < 0) {
        // It reads no row of the plan (only values of enclosing rows): once per run, first.
        tableless->push_back(m.step);
        return 1;
    }
    Build &to = views[static_cast<size_t>(m.view)];
    if (m.step == nullptr) {
        to.where.push_back(node);
        return 1;
    }
    to.after.push_back(m.step);
    for (QpcColUse *use : m.columns) {
        Build &from = views[static_cast<size_t>(view_of(views, use->table))];
        add_out(from, use->table, use->column);
        from.read.push_back(use);
    }
    return 1;
}

// The number of columns a value of a reference compares: a combined value's or combined column's
// elements, else 1.
int value_columns(const QpOperand *op) {
    if (op != nullptr && op->kind == QPC_COMBINED && op->value.record != nullptr)
        return static_cast<const QpOperandList *>(op->value.record)->count;
    if (op != nullptr && op->kind == QPC_COMB_COL && op->value.record != nullptr) {
        const auto *c = static_cast<const QpCombColumn *>(op->value.record);
        return c->elements != nullptr ? c->elements->count : 0;
    }
    return 1;
}

// Finds the references among `members` that keep the referring rows whose referenced row is
// missing and join a later view to the rows of the views before it: each becomes the `outer` of the
// referenced table's view. Such a view must hold the referenced table alone, the referring value
// must be a column of an earlier view, and a view takes one of them. 0, or -1 after a refusal
// (215).
int find_outer_references(std::vector<Build> &views, const std::vector<QpcCondNode *> &members) {
    static const char *const what =
        "A reference that keeps the rows whose referenced row is missing between tables of several "
        "drivers";
    char text[QC_ERROR_MAX];
    for (QpcCondNode *c : members) {
        if (!qcplan::keeps_missing(c)) continue;
        Names referenced, referring, all;
        operand_names(c->predicate->right, referenced);
        operand_names(c->predicate->left, referring);
        node_names(c, all);
        int low = INT_MAX, high = -1;
        for (QpcTable *t : all.tables) {
            const int k = view_of(views, t);
            low = std::min(low, k);
            high = std::max(high, k);
        }
        // From values of an enclosing query's row only into a table the roles restrict, alone in
        // its view (outer_referenced): the library joins it, as from an earlier view's columns.
        const bool enclosing_reference =
            high >= 0 && low == high && referring.tables.empty() && referring.enclosing &&
            referenced.tables.size() == 1 && views[high].tables.size() == 1 &&
            qc_role_restricted(Qpc_top, referenced.tables.front()) != 0;
        if ((high < 0 || low == high) && !enclosing_reference)
            continue;  // within one view: its driver joins
        const int k = referenced.tables.empty() ? -1 : view_of(views, referenced.tables.front());
        bool one = k >= 0 && referenced.library;
        for (QpcTable *t : referenced.tables) one = one && view_of(views, t) == k;
        QpcCondNode *join = one ? qcplan::reference_join(c) : nullptr;
        if (one && join == nullptr) return -1;
        if (one && join != nullptr &&
            value_columns(c->predicate->left) != value_columns(c->predicate->right)) {
            std::snprintf(text, sizeof text,
                          "%s compares a referring value of %d columns with a referenced key of "
                          "%d",
                          what, value_columns(c->predicate->left),
                          value_columns(c->predicate->right));
            return qc_refuse(text);
        }
        if (join == nullptr || k != high ||
            (!enclosing_reference && input_sides(views, k, join->predicate).empty())) {
            std::snprintf(text, sizeof text,
                          "%s is supported only from columns of the referring tables to columns "
                          "of the referenced table",
                          what);
            return qc_refuse(text);
        }
        if (views[k].tables.size() != 1) {
            std::snprintf(text, sizeof text,
                          "%s is not supported unless the referenced table is the only table of "
                          "its driver's database view",
                          what);
            return qc_refuse(text, views[k].tables.front()->name);
        }
        if (views[k].outer != nullptr) {
            // Into a table another reference joins: both join it, of one kind, which decides the
            // state of a row without its referenced row.
            if (views[k].outer->predicate->oper != c->predicate->oper) {
                std::snprintf(text, sizeof text,
                              "%s into one table must be of one kind (REF CLEAR, SETUNREF or "
                              "CLEARUNREF), which gives the state of a row without it",
                              what);
                return qc_refuse(text, views[k].tables.front()->name);
            }
            views[k].more_outer.push_back(c);
            views[k].more_joins.push_back(join);
            continue;
        }
        views[k].outer = c;
        views[k].outer_join = join;
    }
    return 0;
}

// Splits the conditions of the select part over the views and the library; tableless steps go to
// `tableless`.
int split_conditions(QpcQuery *q, QpcSelPart *sel, std::vector<Build> &views,
                     std::vector<QpcCondNode *> *tableless) {
    QpcCondNode *first = qp_select_conditions(sel);
    std::vector<QpcCondNode *> members;
    if (first != nullptr && (first->kind & QPC_NODE_OR)) {
        // An OR at the top is one condition: a group over the whole chain.
        auto *group = static_cast<QpcCondNode *>(qcplan::alloc(sizeof(QpcCondNode)));
        if (group == nullptr) return -1;
        group->kind = QPC_NODE_AND;
        group->chain = first;
        members.push_back(group);
    } else {
        for (QpcCondNode *c = first; c != nullptr; c = c->next) members.push_back(c);
    }
    if (find_outer_references(views, members) != 0) return -1;
    for (QpcCondNode *c : members) {
        if (qc_company_condition_skipped(c)) continue;
        const int retry = place_retry_condition(sel, c, views);
        if (retry < 0) return -1;
        if (retry > 0) continue;
        QpcCondNode *node = nullptr;
        const int r = qcplan::split_condition(q, c, &node);
        if (r < 0) return -1;
        if (r == 0) {
            tableless->push_back(node);
            continue;
        }
        const int placed = place_subquery_member(q, sel, node, views, tableless);
        if (placed < 0) return -1;
        if (placed > 0) continue;
        Names n;
        node_names(node, n);
        int last = -1;
        bool single = true;
        for (QpcTable *t : n.tables) {
            const int k = view_of(views, t);
            if (k < 0) return qc_refuse("A condition names a table of no database view");
            if (last >= 0 && k != last) single = false;
            last = std::max(last, k);
        }
        if (last < 0) {
            // A group (or anything else but a copied leaf) over host variables and constants only:
            // the first view takes it, as a plan of one view does; the compiled chain stays as it
            // is.
            views.front().where.push_back(node);
            continue;
        }
        // A view joined as an outer join takes only its reference (with the referring value as
        // input); every other condition over its tables is the library's, after its row, so that
        // it sees the row without a referenced row too.
        int outer_view = -1;
        QpcCondNode *outer_join = nullptr;
        for (size_t k = 0; k < views.size(); ++k) {
            if (views[k].outer == c) {
                outer_view = static_cast<int>(k);
                outer_join = views[k].outer_join;
            }
            for (size_t i = 0; i < views[k].more_outer.size(); ++i)
                if (views[k].more_outer[i] == c) {
                    outer_view = static_cast<int>(k);
                    outer_join = views[k].more_joins[i];
                }
        }
        bool reads_outer = false;
        for (QpcTable *t : n.tables) reads_outer = reads_outer || views[view_of(views, t)].outer;
        // A company-number condition chooses the company a view reads its table in: for the
        // referenced table that is part of the join, as when one driver joins; a restriction of
        // the roles chooses the rows of the table that the reference may find.
        const bool company = (c->kind & QPC_NODE_LEAF) && c->predicate != nullptr &&
                             c->predicate->oper == QP_OP_COMPNR;
        if (outer_view >= 0) {
            // The view takes the reference's join with the referring values as input columns;
            // they also decide between clear and unref in the row without a referenced row.
            for (QpcColUse *input : input_sides(views, last, outer_join->predicate)) {
                add_input(views, last, input);
                Build &from = views[view_of(views, input->table)];
                add_out(from, input->table, input->column);
                from.read.push_back(input);
            }
            views[last].where.push_back(outer_join);
            continue;
        }
        if (single && (!reads_outer || company || qc_role_member(q, c))) {
            views[last].where.push_back(node);
            continue;
        }
        QpcColUse *input = (node->kind & QPC_NODE_LEAF) && !reads_outer
                               ? input_side(views, last, node->predicate)
                               : nullptr;
        if (input != nullptr) {
            add_input(views, last, input);
            views[last].where.push_back(node);
            continue;
        }
        if (!n.library)
            return qc_refuse(
                "A condition over tables of several drivers reads an aggregate or a table "
                "operand, which no row of a view holds");
        // A reference inside it (an OR's member) compares like "=", as the library evaluates it.
        if (add_library_step(views, last, node, n) != 0) return -1;
    }
    return 0;
}

void operand_having(const QpOperand *op, std::vector<Build> &views);

void chain_having(const QpcCondNode *node, std::vector<Build> &views) {
    for (; node != nullptr; node = node->next) {
        if (!(node->kind & QPC_NODE_LEAF)) {
            chain_having(node->chain, views);
        } else if (node->predicate != nullptr) {
            operand_having(node->predicate->left, views);
            operand_having(node->predicate->right, views);
        }
    }
}

// The column of every aggregate (and plain column) of HAVING, as an output of its table's view.
void operand_having(const QpOperand *op, std::vector<Build> &views) {
    if (op == nullptr) return;
    if (op->kind == QPC_HAVING && op->value.record != nullptr) {
        const auto *f = static_cast<const QpcFunction *>(op->value.record);
        const int k = view_of(views, f->table);
        if (k >= 0 && f->column != nullptr) add_out(views[k], f->table, f->column);
    } else if (op->kind == QPC_COL && op->value.record != nullptr) {
        const auto *use = static_cast<const QpcColUse *>(op->value.record);
        const int k = view_of(views, use->table);
        if (k >= 0) add_out(views[k], use->table, use->column);
    } else if (op->kind == QP_SUBEXPR && op->value.record != nullptr) {
        for (const QpOperand *o : static_cast<const QpSubexprNode *>(op->value.record)->operands)
            operand_having(o, views);
    }
}

void add_having_columns(const QpcCondNode *having, std::vector<Build> &views) {
    chain_having(having, views);
}

// The input groups of each later view: one per earlier view, with the columns its conditions
// take, else the earlier view's first table's reference-count column; the source columns become
// outputs of their views.
int plan_inputs(std::vector<Build> &views) {
    for (size_t k = 1; k < views.size(); ++k) {
        Build &b = views[k];
        b.inputs.resize(k);
        for (size_t j = 0; j < k; ++j) {
            auto &cols = b.inputs[j];
            if (cols.empty()) {
                QpcColUse *counter = qc_refcnt_column(views[j].tables.front());
                if (counter == nullptr)
                    return qc_refuse("No reference-count column for table",
                                     views[j].tables.front()->name);
                cols.push_back({counter->table, counter->column});
            }
            for (const InputColumn &ic : cols) add_out(views[j], ic.table, ic.column);
            views[j].supplies = true;
        }
    }
    return 0;
}

// The host variables of the views of a plan and the values of enclosing rows they read: the
// query's own (hostvars null) and none for the main select part; those of a correlated subquery's
// plan (qc_build_subquery_views).
struct ViewValues {
    QpcHostvarEntry **hostvars = nullptr;
    QpcOuterValue *outer = nullptr;
    int32_t outer_count = 0;
};

int make_view(QpcQuery *q, QpcSelPart *sel, std::vector<Build> &views, size_t k,
              const ViewValues &values) {
    Build &b = views[k];
    auto *v = static_cast<QpcDbView *>(qcplan::alloc(sizeof(QpcDbView)));
    if (v == nullptr) return -1;
    v->tables = array_of<QpcTable *>(b.tables.size() + 1);
    v->out = array_of<QpcDbvOutCol>(b.out.size());
    v->where = array_of<QpcCondNode *>(b.where.size() + 1);
    v->hostvars = values.hostvars != nullptr ? values.hostvars : qcplan::hostvars(q);
    v->outer_values = values.outer;
    v->outer_value_count = values.outer_count;
    if (v->tables == nullptr || v->out == nullptr || v->where == nullptr || v->hostvars == nullptr)
        return -1;
    for (size_t i = 0; i < b.tables.size(); ++i) {
        v->tables[i] = b.tables[i];
        b.tables[i]->flags |= QPC_TBL_IN_DBVIEW;
    }
    for (size_t i = 0; i < b.out.size(); ++i) v->out[i] = b.out[i];
    v->out_count = static_cast<int32_t>(b.out.size());
    for (size_t i = 0; i < b.where.size(); ++i) v->where[i] = b.where[i];
    QpcDbvInGroup **tail = &v->groups;
    int group_number = 0;
    for (size_t j = 0; j < b.inputs.size(); ++j) {
        const auto &cols = b.inputs[j];
        auto *g = static_cast<QpcDbvInGroup *>(qcplan::alloc(sizeof(QpcDbvInGroup)));
        auto *columns = array_of<QpcDbvInCol>(cols.size());
        if (g == nullptr || columns == nullptr) return -1;
        g->source = views[j].view;
        g->count = static_cast<int32_t>(cols.size());
        g->columns = columns;
        for (size_t i = 0; i < cols.size(); ++i) {
            columns[i].column = cols[i].column;
            columns[i].source_position =
                static_cast<int16_t>(add_out(views[j], cols[i].table, cols[i].column));
        }
        g->out_position = static_cast<int16_t>(v->out_count + group_number++);
        *tail = g;
        tail = &g->next;
    }
    v->hints = sel->hints;
    v->query = q;
    v->company = q->company;
    v->rows_per_batch = q->rows_per_batch;
    v->protocol_state = QPC_DBV_NEW;
    v->fetch_state = QPC_FETCH_NEEDED;
    v->flags = QPC_DBV_SELECT | QPC_DBV_SEND_COMPNR | (v->groups != nullptr ? kDbvHasInput : 0) |
               (b.supplies ? kDbvSupplies : 0);
    if (b.outer != nullptr && qcplan::attach_outer(v, b.outer, b.tables.front()) != 0) return -1;
    if (qc_views_company_passes(v) != 0) return -1;
    if (rds_create_for_dbview(v) != 0) return -1;
    b.view = v;
    return 0;
}

// ORDER BY by the first view when every item is one of its columns, else in the result store;
// always in the store for unique rows (the store keeps them in its key order).
int place_order_by(QpcEvalRecord *e, QpcSelPart *sel, QpcDbView *first, bool unique) {
    if (sel->order_by == nullptr) return 0;
    if (tracing(kTraceWarnings)) qp_trace(0, "Try to eliminatie OrderBy:\n");
    int count = 0;
    bool first_only = true;
    for (auto *o = static_cast<QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        ++count;
        int n = 0;
        bool found = false;
        for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr;
             item = item->next, ++n)
            if (item == o->item) {
                found = true;
                first_only = first_only && e->item_view[n] == first && e->item_position[n] >= 0;
            }
        if (!found) return qc_refuse("ORDER BY item is not selected", o->name);
    }
    if (first_only && !unique) {
        first->order_by = array_of<QpcDbvOrder>(static_cast<size_t>(count));
        if (first->order_by == nullptr) return -1;
        int i = 0;
        for (auto *o = static_cast<QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
            int n = 0;
            for (auto *item = static_cast<QpcSelItem *>(sel->items); item != o->item;
                 item = item->next)
                ++n;
            first->order_by[i].position = e->item_position[n];
            first->order_by[i++].descending = o->direction != 0 ? 1 : 0;
        }
        first->order_count = count;
        e->order_by_view = 1;
        if (tracing(kTraceWarnings)) qp_trace(0, "-> OrderBy done by db_view\n");
        return 0;
    }
    if (tracing(kTraceWarnings)) qp_trace(0, "-> OrderBy at client level\n");
    e->flags = (e->flags & ~QPC_EVAL_MODE) | QPC_EVAL_SORTS | kModeStored;
    return 0;
}

// Whether output column `c` of view `v` carries a select item's value.
bool delivers_item(const QpcEvalRecord *e, const QpcDbView *v, int c) {
    for (int n = 0; n < e->item_count; ++n)
        if (e->item_view[n] == v && e->item_columns[n] > 0 && e->item_position[n] >= 0 &&
            c >= e->item_position[n] && c < e->item_position[n] + e->item_columns[n])
            return true;
    return false;
}

// The output columns of a record that stores its rows: every output column of every view; for
// unique rows only those that carry the select items, so that rows are compared as delivered, and
// the company of each row read through company passes (rows of two companies differ).
int make_store(QpcEvalRecord *e, QpcSelPart *sel, bool items_only) {
    std::vector<std::pair<QpcDbView *, int>> columns;
    for (int k = 0; k < e->view_count; ++k) {
        QpcDbView *v = e->views[k];
        for (int c = 0; c < v->out_count; ++c)
            if (!items_only || delivers_item(e, v, c) || qc_company_output(&v->out[c]))
                columns.emplace_back(v, c);
    }
    if (columns.empty()) return qc_refuse("No output column to store");
    const size_t count = columns.size();
    e->out = array_of<QpcOutColumn>(count);
    e->out_view = array_of<QpcDbView *>(count);
    e->out_source = array_of<int16_t>(count);
    if (e->out == nullptr || e->out_view == nullptr || e->out_source == nullptr) return -1;
    for (size_t i = 0; i < count; ++i) {
        QpcDbView *v = columns[i].first;
        const int c = columns[i].second;
        e->out[i].table = v->out[c].table;
        e->out[i].column = v->out[c].column;
        e->out_view[i] = v;
        e->out_source[i] = static_cast<int16_t>(c);
    }
    e->out_count = static_cast<int16_t>(count);
    return rds_create_for_view(e, sel) != nullptr ? 0 : -1;
}

// The index of the columns the library's conditions read: per column use, the view and the
// output column that delivers it, sorted by the use's address. -1 without memory.
int index_read_columns(QpcEvalRecord *e, const std::vector<Build> &views) {
    std::vector<QpcViewColumn> index;
    for (const Build &b : views)
        for (const QpcColUse *use : b.read)
            for (int i = 0; i < b.view->out_count; ++i) {
                const QpcDbvOutCol &o = b.view->out[i];
                if (o.table == use->table && o.column == use->column && o.function == 0) {
                    index.push_back({use, b.view, static_cast<int16_t>(i)});
                    break;
                }
            }
    std::sort(index.begin(), index.end(), [](const QpcViewColumn &a, const QpcViewColumn &b) {
        return std::less<const QpcColUse *>()(a.use, b.use);
    });
    index.erase(
        std::unique(index.begin(), index.end(),
                    [](const QpcViewColumn &a, const QpcViewColumn &b) { return a.use == b.use; }),
        index.end());
    e->read_columns = array_of<QpcViewColumn>(index.size());
    if (e->read_columns == nullptr) return -1;
    std::copy(index.begin(), index.end(), e->read_columns);
    e->read_count = static_cast<int32_t>(index.size());
    return 0;
}

// Output column `o` of view `v`'s current row into `slot`. 0, -1.
int read_out(QpcDbView *v, const QpcDbvOutCol &o, QpOperand *slot, QpEvalScratch *scratch,
             int element = -1) {
    if (o.status != 1) {
        slot->kind = QP_NULL_VALUE;
        return 0;
    }
    const QpRdsColumn &rc = v->rds_out->columns[o.position];
    slot->kind = 0;
    slot->value.record = nullptr;
    switch (rds_value_kind(rc.type)) {
        case QP_STRING:
            slot->value.str =
                static_cast<char *>(qp_eval_scratch_take(scratch, rc.size * rc.depth + 1));
            break;
        case QP_DOUBLE: {
            auto *d = static_cast<QpDouble *>(
                qp_eval_scratch_take(scratch, static_cast<int32_t>(sizeof(QpDouble))));
            if (d != nullptr) {
                d->digits = 255;
                d->rounding = 1;
            }
            slot->value.dbl = d;
            break;
        }
        default:
            break;
    }
    if (element >= 0)
        return rds_get_element_operand(v->rds_out, v->row, o.position, element, slot) == 0 ? 0 : -1;
    return rds_get_column_operand(v->rds_out, v->row, o.position, slot) == 0 ? 0 : -1;
}

}  // namespace

extern "C" int qc_view_column_element(QpOperand *slot, const QpOperand *column, int element,
                                      QpEvalScratch *scratch) {
    const auto *use = static_cast<const QpcColUse *>(column->value.record);
    if (use == nullptr || Qpc_top == nullptr) {
        qp_illegal("qc_plan_views.c", __LINE__);
        return -1;
    }
    // While groups are finished, a column of their select part is the group's.
    const int grouped = qp_view_finishing_column(use, slot, scratch);
    if (grouped <= 0) return grouped;
    const QpcEvalRecord *e = qc_main_record(Qpc_top);
    if (e != nullptr && e->read_count > 0) {
        const QpcViewColumn *first = e->read_columns;
        const QpcViewColumn *end = first + e->read_count;
        const QpcViewColumn *at =
            std::lower_bound(first, end, use, [](const QpcViewColumn &c, const QpcColUse *u) {
                return std::less<const QpcColUse *>()(c.use, u);
            });
        if (at != end && at->use == use)
            return read_out(at->view, at->view->out[at->out], slot, scratch, element);
    }
    for (QpcDbView *v = Qpc_top->database_views; v != nullptr; v = v->next)
        for (int i = 0; i < v->out_count; ++i) {
            const QpcDbvOutCol &o = v->out[i];
            if (o.table == use->table && o.column == use->column && o.function == 0)
                return read_out(v, o, slot, scratch, element);
        }
    qc_error("Column '%s' is delivered by no database view",
             use->column != nullptr ? use->column->full_name : "?");
    return -1;
}

extern "C" int qc_view_column_value(QpOperand *slot, const QpOperand *column,
                                    QpEvalScratch *scratch) {
    return qc_view_column_element(slot, column, -1, scratch);
}

namespace {

// Appends to `steps`, per view, its "DBView" step and then the library's conditions that its row
// completes. -1 without memory.
int append_view_steps(const std::vector<Build> &views, std::vector<QpcCondNode *> *steps) {
    for (const Build &b : views) {
        QpOperand *operand = qcplan::make_operand(QPC_DB_VIEW);
        if (operand == nullptr) return -1;
        operand->value.record = b.view;
        QpcCondNode *dbview = qcplan::make_step(QP_OP_DBVIEW, operand);
        if (dbview == nullptr) return -1;
        steps->push_back(dbview);
        steps->insert(steps->end(), b.after.begin(), b.after.end());
    }
    return 0;
}

// The columns of the grouping records of select part `sel` (GROUP BY columns and the aggregates
// of the select list and HAVING) and of its HAVING, as output columns of the views of their
// tables. The tables of a subquery joining a view keep their aggregates in the view's statement. A
// combined column (a GROUP BY item is a select item) is refused as a select item is (215, -1).
int add_grouping_columns(QpcSelPart *sel, std::vector<Build> &views) {
    for (Build &b : views)
        for (QpcTable *t : b.tables)
            for (const QpcFunction *f = t->sel_part == sel ? t->functions : nullptr; f != nullptr;
                 f = f->next) {
                if (f->column != nullptr && f->column->type == DD_TYPE_COMBINED)
                    return qc_refuse(qcplan::combined_item_refusal(), f->column->full_name);
                if (f->column != nullptr) add_out(b, t, f->column);
            }
    add_having_columns(sel->having, views);
    return 0;
}

// The company columns of select part `sel` as outputs of their views: a table's own "_compnr"
// for its row, and the columns of earlier views whose values give a table its companies (read by
// the library as its passes begin); a column of an enclosing query's row is read where the
// library reads such values. 0, or -1 after a refusal (a company from a table read later).
int add_company_columns(QpcSelPart *sel, std::vector<Build> &views) {
    const auto company_column = [&views](QpcTable *t, dd_column *c, QpcColUse *use,
                                         QpcTable *reader) {
        if (use != nullptr && !planned_table(t)) return 0;
        const int k = view_of(views, t);
        if (k < 0 || (use != nullptr && k >= view_of(views, reader)))
            return qc_refuse_late_company(reader);
        add_out(views[k], t, c);
        if (use != nullptr) views[k].read.push_back(use);
        return 0;
    };
    return qc_company_columns(sel, company_column);
}

// Makes the database view of every Build of select part `sel` and gives evaluation record `e` its
// views, the view of each select item (`item_views`, -1: none) and its last view. -1 after a
// report.
int make_views(QpcQuery *q, QpcSelPart *sel, QpcEvalRecord *e, std::vector<Build> &views,
               const std::vector<int> &item_views, const ViewValues &values = {}) {
    for (size_t k = 0; k < views.size(); ++k)
        if (make_view(q, sel, views, k, values) != 0) return -1;
    e->view_count = static_cast<int16_t>(views.size());
    e->views = array_of<QpcDbView *>(views.size());
    if (e->views == nullptr) return -1;
    for (size_t k = 0; k < views.size(); ++k) e->views[k] = views[k].view;
    for (int n = 0; n < e->item_count; ++n) {
        const int k = item_views[static_cast<size_t>(n)];
        e->item_view[n] = k >= 0 ? views[static_cast<size_t>(k)].view : nullptr;
    }
    e->view = views.back().view;
    return 0;
}

}  // namespace

extern "C" {

int qc_build_views_plan(QpcQuery *q) {
    QpcSelPart *sel = q->select_parts;
    const PlannedScope scope(sel);
    std::vector<Build> views = collect_views(sel, outer_referenced(sel));
    auto *e = static_cast<QpcEvalRecord *>(qcplan::alloc(sizeof(QpcEvalRecord)));
    if (e == nullptr) return -1;
    e->sel = sel;
    e->state = QPC_EVAL_NEW;
    e->flags = QPC_EVAL_LINKED | QPC_EVAL_STREAMED;
    const bool grouping = groups(sel);
    // Unique rows of a plan of views are made in the result store (a plan of one view has its
    // driver make them, unless it reads several companies: each pass's driver sees only its own
    // rows, and such a plan is a plan of views).
    const bool unique = (sel->flags & QPC_SEL_PREPARED) != 0;
    std::vector<int> item_views;
    if (place_items(sel, e, views, &item_views) != 0) return -1;
    std::vector<QpcCondNode *> tableless;
    if (split_conditions(q, sel, views, &tableless) != 0) return -1;
    if (add_company_columns(sel, views) != 0 || plan_inputs(views) != 0) return -1;
    if (grouping) {
        if (add_grouping_columns(sel, views) != 0) return -1;
    }
    if (make_views(q, sel, e, views, item_views) != 0) return -1;
    if (index_read_columns(e, views) != 0) return -1;
    if (qc_views_subquery_plans(q, sel, e, &tableless) != 0) return -1;

    // The steps: the tableless conditions, then per view its step and the library's conditions
    // that its row completes, then "EndQ".
    std::vector<QpcCondNode *> steps = tableless;
    if (append_view_steps(views, &steps) != 0) return -1;
    QpcCondNode *end = qcplan::make_step(QP_OP_END_QUERY, nullptr);
    if (end == nullptr) return -1;
    steps.push_back(end);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        steps[i]->next = steps[i + 1];
        qcplan::link_step(steps[i], steps[i + 1]);
    }
    e->steps = steps.front();

    if (unique) e->flags = (e->flags & ~QPC_EVAL_MODE) | QPC_EVAL_UNIQUE | kModeStored;
    if (grouping) {
        // No one view holds every table: the groups are made in the result store, and so is the
        // ORDER BY after them.
        if (tracing(kTraceWarnings)) {
            qp_trace(0, "Try to eliminatie GroupBy:\n");
            qp_trace(0, "-> GroupBy done at client level\n");
        }
        if (qp_view_plan_groups(e, sel, e->views, e->view_count, &e->out_view, &e->out_source) != 0)
            return -1;
    } else if (place_order_by(e, sel, views.front().view,
                              unique || qc_view_spans_companies(views.front().view)) != 0) {
        return -1;
    }
    if ((e->flags & (QPC_EVAL_SORTS | QPC_EVAL_UNIQUE)) && !(e->flags & QPC_EVAL_GROUPS) &&
        make_store(e, sel, unique) != 0)
        return -1;

    // The query's list holds the newest view first.
    for (Build &b : views) {
        b.view->next = q->database_views;
        q->database_views = b.view;
    }
    e->next = q->evaluation_records;
    q->evaluation_records = e;
    sel->evaluation = e;
    qp_eval_hooks.column_value = qc_view_column_value;
    qp_eval_hooks.column_element = qc_view_column_element;
    qp_eval_hooks.compnr_value = qc_view_compnr_value;
    if (tracing(kTracePlan)) {
        qp_trace(0, "Expression Tree (QID : %ld):\n", static_cast<long>(q->qid));
        qp_dump_condition(e->steps, 0, 0);
        qp_trace(0, "-- End of Tree --\n");
    }
    return 0;
}

void qc_input_column_line(const QpcDbvInGroup *g, int i, int depth) {
    const QpcDbvInCol &c = g->columns[i];
    const QpcDbView *s = g->source;
    const QpcTable *t = s != nullptr && s->out != nullptr && c.source_position >= 0 &&
                                c.source_position < s->out_count
                            ? s->out[c.source_position].table
                            : nullptr;
    const char *name = c.column != nullptr ? std::strchr(c.column->full_name, '.') : nullptr;
    if (name == nullptr) name = c.column != nullptr ? c.column->full_name : "??";
    qp_trace(depth, "%s%s\n", t != nullptr && t->name != nullptr ? t->name : "", name);
}

void qc_dump_view_inputs(const QpcDbView *v, int depth) {
    if (v->groups == nullptr) return;
    qp_trace(depth, "Database View - Input Columns:\n");
    for (const QpcDbvInGroup *g = v->groups; g != nullptr; g = g->next) {
        qp_trace(depth + 1, "View Id %d RdsIn %d RdsOut %d\n",
                 g->source != nullptr ? static_cast<int>(g->source->view_id) : 0, g->in_position,
                 g->out_position);
        // An input column carries no flags of its own here: 0.
        for (int i = 0; i < g->count; ++i) {
            qp_trace(depth + 2, "Flag %d RdsIdx %d ", 0, g->columns[i].position);
            qc_input_column_line(g, i, 0);
        }
    }
}

void qc_views_build_row(QpcEvalRecord *e) {
    for (int i = 0; i < e->out_count; ++i) {
        QpcDbView *v = e->out_view[i];
        if (v == nullptr) {  // a COUNT of the store: every row counts
            rds_set_column_state(&e->rds->columns[e->out[i].store_column], RDS_VALUE);
            continue;
        }
        const QpcDbvOutCol &o = v->out[e->out_source[i]];
        QpRdsColumn &to = e->rds->columns[e->out[i].store_column];
        const QpRdsColumn &from = v->rds_out->columns[o.position];
        uint8_t state = RDS_VALUE;
        switch (o.status) {
            case 2:
                state = RDS_NULL;
                break;
            case 3:
                state = RDS_UNREF;
                break;
            case 4:
                state = RDS_CLEAR;
                break;
            default:
                break;
        }
        rds_set_column_state(&to, state);
        if (rds_convert_column(e->row, v->row, &from, &to) != 0)
            qp_illegal("qc_plan_views.c", __LINE__);
    }
}

void qc_views_unpack_row(QpcEvalRecord *e) {
    // A grouped row's values are the groups', read from the store row (qp_view_group_column).
    if (e->flags & QPC_EVAL_GROUPS) return;
    for (int i = 0; i < e->out_count; ++i) {
        QpcDbView *v = e->out_view[i];
        if (v == nullptr) continue;
        QpcDbvOutCol &o = v->out[e->out_source[i]];
        const QpRdsColumn &from = e->rds->columns[e->out[i].store_column];
        const QpRdsColumn &to = v->rds_out->columns[o.position];
        std::memcpy(v->row + to.offset, e->row + from.offset,
                    std::min<size_t>(static_cast<size_t>(to.size) * to.depth,
                                     static_cast<size_t>(from.size) * from.depth));
        switch (from.state & RDS_STATE_MASK) {
            case RDS_NULL:
                o.status = 2;
                break;
            case RDS_UNREF:
                o.status = 3;
                break;
            case RDS_CLEAR:
                o.status = 4;
                break;
            default:
                o.status = 1;
                break;
        }
    }
}

}  // extern "C"

namespace {

constexpr int kItemExists = 7;  // the function of an EXISTS subquery's select item

// The output column at index `at` of a record's columns made the first, with its view and source.
void make_first(QpcEvalRecord *e, int at) {
    for (int i = at; i > 0; --i) {
        std::swap(e->out[i], e->out[i - 1]);
        std::swap(e->out_view[i], e->out_view[i - 1]);
        std::swap(e->out_source[i], e->out_source[i - 1]);
    }
}

}  // namespace

extern "C" {

int qc_build_subquery_views(QpcQuery *q, QpcSelPart *sub, QpcEvalRecord *e, int mode,
                            QpcHostvarEntry **hostvars, QpcOuterValue *outer, int32_t outer_count) {
    const PlannedScope scope(sub);
    std::vector<Build> views = collect_views(sub, outer_referenced(sub));
    e->sel = sub;
    e->state = QPC_EVAL_NEW;
    e->flags = QPC_EVAL_LINKED | mode | QPC_EVAL_UNIQUE;
    // The EXISTS item of an existence subquery asks whether rows exist: no grouping of its own.
    const auto *first_item = static_cast<const QpcSelItem *>(sub->items);
    const bool exists_item = first_item != nullptr && first_item->next == nullptr &&
                             (first_item->kind & QPC_ITEM_FUNCTION) == kItemExists;
    const bool grouping =
        sub->group_by != nullptr || sub->having != nullptr || (!exists_item && groups(sub));
    std::vector<int> item_views;
    if (place_items(sub, e, views, &item_views) != 0) return -1;
    std::vector<QpcCondNode *> steps;
    if (split_conditions(q, sub, views, &steps) != 0 || add_company_columns(sub, views) != 0 ||
        plan_inputs(views) != 0)
        return -1;
    if (grouping && add_grouping_columns(sub, views) != 0) return -1;
    ViewValues values;
    values.hostvars = hostvars;
    values.outer = outer;
    values.outer_count = outer_count;
    if (make_views(q, sub, e, views, item_views, values) != 0) return -1;
    if (qc_views_subquery_plans(q, sub, e, &steps) != 0) return -1;

    if (append_view_steps(views, &steps) != 0) return -1;
    QpcCondNode *end = qcplan::make_step(QP_OP_END_QUERY, nullptr);
    if (end == nullptr) return -1;
    steps.push_back(end);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        steps[i]->next = steps[i + 1];
        qcplan::link_step(steps[i], steps[i + 1]);
    }
    e->steps = steps.front();

    // The value is the first output column: the select item's (existence reads none).
    auto *item = static_cast<QpcSelItem *>(sub->items);
    QpcTable *table = nullptr;
    dd_column *column = nullptr;
    const bool resolved =
        item != nullptr && qc_item_class(item) == 1 && qc_item_column(item, &table, &column) != 0;
    const int function = item != nullptr ? item->kind & QPC_ITEM_FUNCTION : 0;
    if (grouping) {
        if (qp_view_plan_groups(e, sub, e->views, e->view_count, &e->out_view, &e->out_source) != 0)
            return -1;
        e->flags = (e->flags & ~(QPC_EVAL_MODE | QPC_EVAL_SORTS)) | mode | QPC_EVAL_UNIQUE;
        if (item == nullptr || qc_item_class(item) != 1)
            return qc_refuse("Unexpected select item of a subquery");
        const QpcOutColumn *first =
            qp_view_group_column(e, resolved ? table : nullptr, column, function);
        if (first == nullptr) return qc_refuse("Unexpected select item of a subquery");
        make_first(e, static_cast<int>(first - e->out));
    } else {
        auto *out = array_of<QpcOutColumn>(1);
        e->out_view = array_of<QpcDbView *>(1);
        e->out_source = array_of<int16_t>(1);
        if (out == nullptr || e->out_view == nullptr || e->out_source == nullptr) return -1;
        *out = QpcOutColumn{};
        e->out = out;
        e->out_count = 1;
        e->out_view[0] = nullptr;
        e->out_source[0] = -1;
        if (mode == 3) {
            out->type_class = 3;  // existence reads no value: a column no view delivers
        } else {
            if (e->item_count < 1 || e->item_view[0] == nullptr || e->item_position[0] < 0)
                return qc_refuse("Unexpected select item of a subquery");
            QpcDbView *v = e->item_view[0];
            const QpcDbvOutCol &o = v->out[e->item_position[0]];
            out->table = o.table;
            out->column = o.column;
            e->out_view[0] = v;
            e->out_source[0] = e->item_position[0];
        }
        if (rds_create_for_view(e, sub) == nullptr) return -1;
    }
    for (Build &b : views) {
        b.view->next = q->database_views;
        q->database_views = b.view;
    }
    qp_eval_hooks.column_value = qc_view_column_value;
    qp_eval_hooks.column_element = qc_view_column_element;
    qp_eval_hooks.compnr_value = qc_view_compnr_value;
    return 0;
}

}  // extern "C"
