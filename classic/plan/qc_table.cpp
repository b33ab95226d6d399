// The dependency matrix of a classic query's tables and their evaluation order.
#include "classic/plan/qc_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_select_items.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_walk.h"
#include "platform/al_log.h"
#include "zdb_errno.h"

namespace {

constexpr int32_t kTraceOrdering = 0x200;
constexpr int16_t kCostCeiling = 9999;
constexpr uint8_t kAllOrdered = 98;
constexpr const char *kSource = "qc_table.c";

bool traced() {
    return (qp_trace_flags & kTraceOrdering) != 0;
}

const char *table_name(const QpcTable *t) {
    if (t->name != nullptr) return t->name;
    return t->dd != nullptr ? t->dd->name : "";
}

const char *strength_name(int strength) {
    switch (strength) {
        case QC_DEP_REFERS:
            return "Refers to";
        case QC_DEP_SUBQUERY:
            return "Subquery";
        case QC_DEP_COMPNR:
            return "Compnr";
        default:
            return "Fixed order";
    }
}

uint8_t &cell(QpTableMatrix *m, int i, int j) {
    return m->cells[i * m->count + j];
}

void order_table(QpTableMatrix *m, int i, int level) {
    m->entries[i].state = QC_MATRIX_ORDERED;
    QpcTable *t = m->entries[i].table;
    t->flags |= QPC_TBL_ORDERED;
    t->number = static_cast<int16_t>(level);
    for (int r = 0; r < m->count; ++r) cell(m, r, i) = 0;
    if (traced()) {
        qp_trace(0, "New Matrix after handling Table: %s\n", table_name(t));
        qc_print_matrix(m);
    }
}

// Whether every ORDER BY item of the table's select part is a plain column of that table.
bool carries_order_by(const QpcTable *t) {
    const QpcSelPart *sel = t->sel_part;
    if (sel == nullptr || sel->order_by == nullptr) return false;
    for (auto *o = static_cast<const QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        const QpcSelItem *item = o->item;
        if (item == nullptr || (item->kind & QPC_ITEM_FUNCTION) != 0) return false;
        if (((item->kind & QPC_ITEM_CLASS) >> QPC_ITEM_CLASS_SHIFT) != 1) return false;
        const auto *use = static_cast<const QpcColUse *>(item->resolved);
        if (use == nullptr || use->table != t) return false;
    }
    return true;
}

// Costs a candidate table by the restriction class of its select part's conditions. A table whose
// conditions the walker refuses costs the ceiling and is still a candidate, so that the ordering
// always makes progress.
void cost_of(QpcTable *t) {
    const int cls = qp_restriction_class(t->sel_part, t);
    t->cost = static_cast<int16_t>(cls < 0 ? kCostCeiling : cls);
}

void trace_order_by_first(const QpcTable *t) {
    if (traced())
        qp_trace(0, "Order by defined on table %s; handle this table first\n", table_name(t));
}

// The cheapest unordered table whose state is `state`, or -1 when there is none: a strictly lower
// cost wins; an equal cost wins only for a table that carries the whole ORDER BY of its select
// part.
int cheapest(QpTableMatrix *m, uint8_t state) {
    int best = -1;
    int16_t best_cost = kCostCeiling;
    for (int i = 0; i < m->count; ++i) {
        if (m->entries[i].state != state) continue;
        QpcTable *t = m->entries[i].table;
        cost_of(t);
        if (best < 0 || t->cost < best_cost) {
            best = i;
            best_cost = t->cost;
        } else if (t->cost == best_cost && carries_order_by(t)) {
            trace_order_by_first(t);
            best = i;
        }
    }
    return best;
}

// Orders every free table (state 0) at `level`, cheapest first. The free tables depend on no
// unordered table, so ordering one of them leaves the others' costs as they are: each is costed
// once and the picks follow from one sort. Among equal costs the tables carrying the ORDER BY
// come first, the later in matrix order first, then the others in matrix order: the order that
// picking the cheapest table again and again gives.
void order_free_tables(QpTableMatrix *m, int level) {
    struct Candidate {
        int index;
        int16_t cost;
        bool carries;
    };
    std::vector<Candidate> free;
    for (int i = 0; i < m->count; ++i) {
        if (m->entries[i].state != 0) continue;
        QpcTable *t = m->entries[i].table;
        cost_of(t);
        free.push_back({i, t->cost, carries_order_by(t)});
    }
    std::sort(free.begin(), free.end(), [](const Candidate &a, const Candidate &b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.carries != b.carries) return a.carries;
        return a.carries ? a.index > b.index : a.index < b.index;
    });
    for (size_t k = 0; k < free.size(); ++k) {
        // The tie-break decided the pick when an equal-cost table earlier in matrix order waits.
        if (free[k].carries)
            for (size_t r = k + 1; r < free.size() && free[r].cost == free[k].cost; ++r)
                if (free[r].index < free[k].index) {
                    trace_order_by_first(m->entries[free[k].index].table);
                    break;
                }
        order_table(m, free[k].index, level);
    }
}

// Depth-first search for a cycle of dependencies of at least `strength` from row `i`; on success
// `path` holds the rows of the cycle in order, the first closing it.
bool find_cycle(QpTableMatrix *m, int i, int strength, std::vector<uint8_t> &mark,
                std::vector<int> &path) {
    mark[i] = 1;  // on the path
    path.push_back(i);
    if (static_cast<int>(path.size()) <= m->count)
        for (int j = 0; j < m->count; ++j) {
            if (cell(m, i, j) < strength || m->entries[j].state == QC_MATRIX_ORDERED) continue;
            if (mark[j] == 1) {
                // Keep the cycle only: from j to here.
                size_t start = 0;
                while (path[start] != j) ++start;
                path.erase(path.begin(), path.begin() + static_cast<long>(start));
                return true;
            }
            if (mark[j] == 0 && find_cycle(m, j, strength, mark, path)) return true;
        }
    mark[i] = 2;  // finished
    path.pop_back();
    return false;
}

void report_cross_dependency(QpTableMatrix *m, uint8_t strength) {
    std::string text = "Unsupported cross dependency detected in query:";
    if (Qpc_top != nullptr && Qpc_top->statement_text != nullptr) {
        text += "\n";
        text += Qpc_top->statement_text;
    }
    qc_error("%s", text.c_str());
    int first = -1;
    for (int i = 0; i < m->count && first < 0; ++i)
        if (m->entries[i].state == strength) first = i;
    std::vector<uint8_t> mark(static_cast<size_t>(m->count), 0);
    std::vector<int> path;
    if (first >= 0 && find_cycle(m, first, strength, mark, path)) {
        for (size_t k = 0; k < path.size(); ++k) {
            const int i = path[k], j = path[(k + 1) % path.size()];
            std::string line = std::string("Table ") + table_name(m->entries[i].table) +
                               " depends on table " + table_name(m->entries[j].table) + " (" +
                               strength_name(cell(m, i, j)) + ")";
            qc_error("%s", line.c_str());
            text += "\n" + line;
        }
    }
    Log_mesg(kSource, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
    // Told above in several reports: the query's error is their first sentence (also when the
    // tables are ordered at execution, for a subquery's plan).
    qc_pass_on(301, "Unsupported cross dependency detected in query");
}

}  // namespace

int qc_build_matrix(QpcQuery *query) {
    if (query == nullptr) return -1;
    std::vector<QpcTable *> tables;
    for (QpcSelPart *sel = query->select_parts; sel != nullptr; sel = sel->next)
        for (QpcTable *t = sel->tables; t != nullptr; t = t->next) tables.push_back(t);
    query->dependency_matrix = nullptr;
    if (tables.size() == 1) tables[0]->number = 1;
    if (tables.size() < 2) return 0;
    if (tables.size() > 0x7fff) return -1;
    const int n = static_cast<int>(tables.size());
    QpcQuery *saved = Qpc_top;
    Qpc_top = query;
    auto *m = static_cast<QpTableMatrix *>(qp_alloc(sizeof(QpTableMatrix)));
    uint8_t *cells = m != nullptr ? static_cast<uint8_t *>(qp_alloc(n * n)) : nullptr;
    uint8_t *initial = cells != nullptr ? static_cast<uint8_t *>(qp_alloc(n * n)) : nullptr;
    auto *entries = initial != nullptr ? static_cast<QpMatrixEntry *>(qp_alloc(
                                             n * static_cast<int32_t>(sizeof(QpMatrixEntry))))
                                       : nullptr;
    Qpc_top = saved;
    if (entries == nullptr) return -1;
    m->count = static_cast<int16_t>(n);
    m->cells = cells;
    m->entries = entries;
    m->initial = initial;
    m->ordered = 0;
    for (int i = 0; i < n; ++i) {
        tables[static_cast<size_t>(i)]->number = static_cast<int16_t>(i);
        entries[i].table = tables[static_cast<size_t>(i)];
    }
    const QpcPendingDependencies &pending = query->pending_dependencies;
    for (int32_t k = 0; k < pending.count; ++k) {
        const QpcDependency &d = pending.entries[k];
        if (traced())
            qp_trace(0, "Table '%s' depends on '%s' val %d\n", table_name(d.from), table_name(d.to),
                     d.strength);
        qc_matrix_add(m, d.strength, d.from, d.to);
    }
    query->dependency_matrix = m;
    return 0;
}

int qc_order_tables(QpTableMatrix *m) {
    if (m == nullptr) return 0;
    // Ordering zeroes cells, marks entries and renumbers the tables by level: a later ordering
    // starts again from where the first one started, with the matrix numbers the plan looks up.
    const size_t size = static_cast<size_t>(m->count) * static_cast<size_t>(m->count);
    if (m->ordered) {
        std::memcpy(m->cells, m->initial, size);
        for (int i = 0; i < m->count; ++i) {
            m->entries[i].state = 0;
            m->entries[i].table->number = static_cast<int16_t>(i);
        }
    } else {
        std::memcpy(m->initial, m->cells, size);
        m->ordered = 1;
    }
    if (traced()) {
        qp_trace(0, "Initial Matrix\n");
        qc_print_matrix(m);
    }
    for (int i = 0; i < m->count; ++i) {
        QpcTable *t = m->entries[i].table;
        qp_table_dependencies(t->sel_part, t);
    }
    if (traced()) {
        qp_trace(0, "After Calculating Dependencies\n");
        qc_print_matrix(m);
    }
    int result = 0;
    for (int level = 1;; ++level) {
        uint8_t b = kAllOrdered;
        for (int i = 0; i < m->count; ++i) {
            if (m->entries[i].state == QC_MATRIX_ORDERED) continue;
            uint8_t strongest = 0;
            for (int j = 0; j < m->count; ++j)
                if (cell(m, i, j) > strongest) strongest = cell(m, i, j);
            m->entries[i].state = strongest;
            if (strongest < b) b = strongest;
        }
        if (b == 0) {
            order_free_tables(m, level);
        } else if (b == 1 || b >= 7) {
            break;
        } else if (b == 2 || b == 3) {
            const int i = cheapest(m, b);
            if (i < 0) {
                Log_mesg(kSource, __LINE__, "Illegal", 0, "No cheapest table");
                result = qc_fail(QC_ERR_ILLEGAL_STATE, "No cheapest table");
                break;
            }
            order_table(m, i, level);
        } else {
            report_cross_dependency(m, b);
            result = -1;
            break;
        }
    }
    if (traced()) {
        qp_trace(0, "After Ordering Tables\n");
        qc_print_matrix(m);
    }
    return result;
}

void qc_print_matrix(const QpTableMatrix *m) {
    if (m == nullptr) return;
    std::string line = "Table      Nr Id Cst Dep |";
    char piece[64];
    for (int j = 1; j <= m->count; ++j) {
        std::snprintf(piece, sizeof piece, " %2d |", j);
        line += piece;
    }
    qp_trace(0, "%s\n", line.c_str());
    std::string rule = "---------- -- -- --- --- +";
    for (int j = 0; j < m->count; ++j) rule += "----+";
    qp_trace(0, "%s\n", rule.c_str());
    for (int i = 0; i < m->count; ++i) {
        const QpcTable *t = m->entries[i].table;
        if (t->name != nullptr) {
            std::snprintf(piece, sizeof piece, "%-10s", t->name);
        } else {
            std::snprintf(piece, sizeof piece, "(%s)", t->dd != nullptr ? t->dd->name : "");
        }
        line = piece;
        std::snprintf(piece, sizeof piece, " %2d %2d %3d %3d |", i + 1, t->number, t->cost,
                      m->entries[i].state);
        line += piece;
        for (int j = 0; j < m->count; ++j) {
            std::snprintf(piece, sizeof piece, " %2d |", m->cells[i * m->count + j]);
            line += piece;
        }
        qp_trace(0, "%s\n", line.c_str());
    }
    qp_trace(0, "%s\n", rule.c_str());
}
