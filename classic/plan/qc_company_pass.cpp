// Company numbers of the distribution plan: drivers of tables with a company-number
// specification, company passes of their views, their company-number outputs, and the checks that
// a query's driver sessions still exist.
#include "classic/plan/qc_company_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "classic/model/qc_error.h"
#include "classic/run/qc_item_value.h"
#include "classic/plan/qc_modify.h"
#include "classic/model/qc_select_items.h"
#include "classic/run/qp_eval.h"
#include "rowstore/qp_rds.h"
#include "rowstore/qp_trace.h"
#include "dbclient/c_state.h"
#include "dbclient/qpd_dict.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_mem.h"
#include "zdb_errno.h"

namespace {

constexpr int kIllegalState = 215;
constexpr int kNoServer = 505;
constexpr int kTraceSets = 0x10;
constexpr int kTracePlan = 0x800;
constexpr int32_t kPassesBroken = 4;

QpDriver g_unknown{nullptr, nullptr};

// What one operand of a specification gave.
enum class Eval { ok, late, failed };

// Whether an operand can be evaluated now: constants, host variables and expressions over them
// always; with `rows` (a row of every earlier view of the plan is read) columns too.
bool evaluable(const QpOperand *op, bool rows) {
    if (op == nullptr) return false;
    switch (op->kind) {
        case QPC_COL:
            return rows;
        case QP_LONG:
        case QP_STRING:
        case QP_DOUBLE:
        case QP_SET:
        case QP_NULL_VALUE:
        case QPC_HOSTVAR:
            return true;
        case QP_SUBEXPR: {
            const auto *node = static_cast<const QpSubexprNode *>(op->value.record);
            if (node == nullptr) return false;
            for (const QpOperand *o : node->operands)
                if (o != nullptr && !evaluable(o, rows)) return false;
            return true;
        }
        case QPC_COMBINED: {
            const auto *list = static_cast<const QpOperandList *>(op->value.record);
            for (int i = 0; list != nullptr && i < list->count; ++i)
                if (!evaluable(list->items[i], rows)) return false;
            return true;
        }
        default:
            return false;
    }
}

// Adds a company once, keeping the order of first sight. False after a report when it is out of
// range or one too many.
bool add(std::vector<int> *out, long company) {
    if (company < 0 || company > QPC_PASS_MAX_COMPANY) {
        qc_fail(QC_ERR_FAILED, "Company number %ld out of range", company);
        return false;
    }
    const int c = static_cast<int>(company);
    if (std::find(out->begin(), out->end(), c) != out->end()) return true;
    if (out->size() >= QPC_PASS_MAX_COMPANIES) {
        qc_fail(QC_ERR_FAILED, "Too many company numbers in one specification");
        return false;
    }
    out->push_back(c);
    return true;
}

// A company text: three-digit numbers separated by ",".
bool add_text(std::vector<int> *out, const char *text) {
    if (text == nullptr) text = "";  // no text: reported as an empty one
    const char *p = text;
    for (;;) {
        if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' &&
              p[2] <= '9')) {
            qc_fail(QC_ERR_FAILED, "Incorrect format for companynr specification: '%s'", text);
            return false;
        }
        if (!add(out, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'))) return false;
        p += 3;
        if (*p == '\0') return true;
        if (*p != ',') {
            p = "";  // reported at the top of the loop
            continue;
        }
        ++p;
    }
}

bool add_value(std::vector<int> *out, const QpOperand *v) {
    switch (v->kind) {
        case QP_LONG:
            return add(out, v->value.lng);
        case QP_STRING:
            return add_text(out, v->value.str);
        case QP_SET: {
            auto *set = static_cast<QpRds *>(v->value.record);
            if (set == nullptr || set->column_count < 1 || set->columns[0].type < RDS_CHR ||
                set->columns[0].type > RDS_LNG) {
                qc_fail(QC_ERR_FAILED, "Expected SetOfLONG for compnr");
                return false;
            }
            std::vector<unsigned char> row(static_cast<size_t>(set->row_size) + 1);
            rds_rewind(set);
            int r;
            while ((r = rds_fetch_next(set, row.data())) == 0)
                if (!add(out, rds_get_long(&set->columns[0], row.data()))) return false;
            rds_rewind(set);
            return r == 1;
        }
        default: {
            qc_fail(QC_ERR_FAILED, "Expected LONG for compnr, found type %d",
                    static_cast<int>(v->kind));
            return false;
        }
    }
}

// The companies of one operand of a specification; `constant` cleared when it needed evaluation.
// With `rows` a column (of an earlier view's current row) is evaluated too; its NULL names no
// company.
Eval operand_companies(QpOperand *v, std::vector<int> *out, bool *constant, bool rows) {
    if (!evaluable(v, rows)) return Eval::late;
    if (v->kind == QPC_COMBINED) {
        const auto *list = static_cast<const QpOperandList *>(v->value.record);
        for (int i = 0; list != nullptr && i < list->count; ++i) {
            const Eval e = operand_companies(list->items[i], out, constant, rows);
            if (e != Eval::ok) return e;
        }
        return Eval::ok;
    }
    if (v->kind != QPC_HOSTVAR && v->kind != QP_SUBEXPR && v->kind != QPC_COL)
        return add_value(out, v) ? Eval::ok : Eval::failed;
    *constant = false;
    unsigned char base[256];
    QpEvalScratch scratch;
    qp_eval_scratch_init(&scratch, base, sizeof base);
    QpOperand slot{};
    bool ok = qp_eval_operand(&slot, v, &scratch) == 0;
    if (ok && !(rows && slot.kind == QP_NULL_VALUE)) ok = add_value(out, &slot);
    qp_eval_scratch_release(&scratch);
    return ok ? Eval::ok : Eval::failed;
}

// Every company of the table's specification, in order. `constant` tells whether all operands
// were constants; `rows` as for operand_companies.
Eval table_companies(QpcTable *t, std::vector<int> *out, bool *constant, bool rows = false) {
    *constant = true;
    for (QpOperand *op = t->compnr_spec; op != nullptr;) {
        auto *rec =
            op->kind == QP_COMPNR_OPER ? static_cast<QpCompnrOper *>(op->value.record) : nullptr;
        if (rec == nullptr || rec->value == nullptr) {
            // The operand's kind; 0 for a specification record without a value.
            qp_illegal("qc_table.c", __LINE__);
            qc_fail(kIllegalState, "Unexpected type %d for compnr_oper",
                    rec == nullptr ? static_cast<int>(op->kind) : 0);
            return Eval::failed;
        }
        const Eval e = operand_companies(rec->value, out, constant, rows);
        if (e != Eval::ok) return e;
        op = rec->next;
    }
    return Eval::ok;
}

}  // namespace

int qc_specified_companies(QpcTable *table, std::vector<int> *out) {
    bool constant = true;
    switch (table_companies(table, out, &constant)) {
        case Eval::ok:
            return 1;
        case Eval::late:
            return 0;
        default:
            return -1;
    }
}

namespace {

// Whether every column that the table's specification reads is one of a query enclosing the
// table's own select part: while that subquery's plan runs, their rows are current.
bool reads_enclosing_rows(const QpcTable *t) {
    const std::vector<QpcTable *> sources = qc_company_sources(t);
    for (const QpcTable *source : sources)
        if (source->sel_part == t->sel_part) return false;
    return !sources.empty();
}

// The view's first table, the one whose specification drives the passes.
QpcTable *pass_table(const QpcDbView *v) {
    return v != nullptr && v->tables != nullptr ? v->tables[0] : nullptr;
}

// Puts the view on `c`: a driver view it had elsewhere is closed there and the statement goes to
// the new driver with the next message.
void move_view(QpcDbView *v, DbvConnection *c) {
    if (v->connection == c) return;
    if (v->connection != nullptr) {
        if (v->view_id != 0 && v->protocol_state != QPC_DBV_CLOSED) (void)qc_queue_close(v);
        v->view_id = 0;
        v->protocol_state = QPC_DBV_NEW;
        if (v->max_rows != 0) v->flags |= QPC_DBV_SEND_NR_ROWS;
    }
    v->connection = c;
}

}  // namespace

extern "C" {

QpDriver *qc_unknown_driver(void) {
    return &g_unknown;
}

int qc_determine_compnr_driver(QpcTable *t, QpcQuery *q, QpDriver *common) {
    constexpr int kPlanFlags = QPC_TBL_OTHER_COMPANIES | QPC_TBL_DRIVER_UNKNOWN |
                               QPC_TBL_DRIVER_LATE | QPC_TBL_ONE_COMPANY;
    const int before = t->flags & kPlanFlags;
    QpDriver *const old = t->driver;
    std::vector<int> companies;
    bool constant = true;
    const Eval e = table_companies(t, &companies, &constant);
    if (e == Eval::failed) return -1;
    t->flags &= ~kPlanFlags;
    QpDriver *driver = nullptr;
    int company = -1;
    if (e == Eval::late) {
        t->flags |= QPC_TBL_DRIVER_LATE | QPC_TBL_OTHER_COMPANIES;
        driver = common != nullptr ? common : &g_unknown;
    } else {
        if (companies.empty())
            return qc_fail(QC_ERR_FAILED, "No company number for table: '%s'", t->name);
        for (int c : companies) {
            QpDriver *d = common != nullptr ? common : qc_driver_for(t, c);
            if (d == nullptr) return -1;
            if (driver != nullptr && d != driver) {
                driver = &g_unknown;
                company = -1;
                t->flags |= QPC_TBL_DRIVER_UNKNOWN;
                break;
            }
            driver = d;
            company = c;
        }
        if (companies.size() != 1 || companies[0] != q->company)
            t->flags |= QPC_TBL_OTHER_COMPANIES;
        if (companies.size() == 1) t->flags |= QPC_TBL_ONE_COMPANY;
        if (constant) t->flags |= QPC_TBL_DRIVER_SETTLED;
    }
    t->company = static_cast<int16_t>(company);
    t->driver = driver;
    if (common == nullptr && (qp_trace_flags & kTracePlan)) {
        const td_server *server = driver->element != nullptr ? driver->element->server : nullptr;
        qp_trace(0, "Driver of table '%s' (company %03d): %s\n", t->name, company,
                 driver == &g_unknown
                     ? "unknown (depends on compnr)"
                     : (server != nullptr && server->name != nullptr ? server->name : "?"));
    }
    const int after = t->flags & kPlanFlags;
    return driver != old || after != before ? 1 : 0;
}

int qc_compnr_condition_constant(const QpcPredicate *p) {
    const QpcTable *t = p != nullptr && p->left != nullptr && p->left->kind == QPC_COMPNR_TBL
                            ? static_cast<const QpcTable *>(p->left->value.record)
                            : nullptr;
    return t != nullptr && (t->flags & QPC_TBL_DRIVER_SETTLED) &&
           !(t->flags & QPC_TBL_OTHER_COMPANIES);
}

namespace {
bool compnr_leaves(const QpcCondNode *chain) {
    if (chain == nullptr) return false;
    for (const QpcCondNode *n = chain; n != nullptr; n = n->next) {
        if (n->kind & QPC_NODE_LEAF) {
            if (n->predicate == nullptr || n->predicate->oper != QP_OP_COMPNR) return false;
        } else if (!compnr_leaves(n->chain)) {
            return false;
        }
    }
    return true;
}

// The company numbers of `p` as the store of a company set shows them (rds_dump: one long column,
// a row per number), in a store of its own made for the trace and given back after it. Nothing
// is traced when the store cannot be made.
void trace_company_store(const QpcCompnrPasses *p) {
    const QpRdsColumn column{RDS_LNG, 0, 0, 4, 0, 1};
    QpRds *store = rds_create(RDS_FIXED, 0, 4, 4, 1, &column);
    if (store == nullptr) return;
    for (int i = 0; i < p->count; ++i) {
        const uint32_t number = p->companies[i];
        const unsigned char row[4] = {static_cast<unsigned char>(number >> 24),
                                      static_cast<unsigned char>(number >> 16),
                                      static_cast<unsigned char>(number >> 8),
                                      static_cast<unsigned char>(number)};
        if (rds_add_row(store, row) != 0) break;
    }
    rds_dump(store);
    rds_free(store);
}

}  // namespace

int qc_compnr_only_group(const QpcCondNode *node) {
    return node != nullptr && !(node->kind & QPC_NODE_LEAF) && compnr_leaves(node->chain) ? 1 : 0;
}

int qc_view_needs_passes(QpcDbView *v) {
    QpcTable *first = pass_table(v);
    if (first == nullptr) return 0;
    bool passes = false;
    for (int i = 0; v->tables[i] != nullptr; ++i)
        if (v->tables[i]->flags & QPC_TBL_OTHER_COMPANIES) passes = true;
    if (!passes) return 0;
    // The plan of several views reads such a table beside others, or the subqueries that would
    // join it, and orders and groups the rows of several companies in its result store
    // (qc_companies_need_views): a view of one plan holds it alone, and its driver neither orders
    // nor groups what one pass gives.
    const QpcSelPart *sel = first->sel_part;
    const bool ordered = !(first->flags & QPC_TBL_ONE_COMPANY) && sel != nullptr &&
                         (sel->order_by != nullptr || (sel->flags & QPC_SEL_GROUPED));
    for (int i = 0; v->tables[i] != nullptr; ++i) {
        QpcTable *t = v->tables[i];
        if (t->flags & QPC_TBL_DRIVER_LATE) return qc_refuse_late_company(t);
        if (t != first || ordered) {
            qp_illegal("qc_company_pass.c", __LINE__);
            return qc_fail(kIllegalState, "Unexpected view of company passes for table: '%s'",
                           t->name);
        }
    }
    return 1;
}

int qc_refuse_late_company(const QpcTable *t) {
    return qc_fail(kIllegalState,
                   "A company number can only come from tables read before its own; table: '%s'",
                   t != nullptr ? t->name : "");
}

int qc_make_passes(QpcDbView *v) {
    const int32_t group = v->query != nullptr ? v->query->runtime_group : 0;
    auto take = [group](size_t bytes) {
        return group > 0 ? al_alloc(static_cast<int32_t>(bytes), AL_BY_ID | AL_ZERO, group, nullptr)
                         : nullptr;
    };
    auto *p = static_cast<QpcCompnrPasses *>(take(sizeof(QpcCompnrPasses)));
    auto *set = static_cast<uint16_t *>(take(sizeof(uint16_t) * QPC_PASS_MAX_COMPANIES));
    auto *allowed = static_cast<uint16_t *>(take(sizeof(uint16_t) * QPC_PASS_MAX_COMPANIES));
    if (p == nullptr || set == nullptr || allowed == nullptr) return qc_fail_no_memory();
    p->state = 2;
    p->companies = set;
    v->passes = p;
    v->allowed = allowed;
    v->allowed_count = 0;
    v->flags |= QPC_DBV_COMPNR_PASSES;
    return 0;
}

int dbv_allowed_compnrs(QpcDbView *v) {
    QpcTable *t = pass_table(v);
    QpcCompnrPasses *p = v != nullptr ? v->passes : nullptr;
    if (t == nullptr || p == nullptr || t->compnr_spec == nullptr) {
        qp_illegal("qc_company_pass.c", __LINE__);
        return -1;
    }
    if (p->state == kPassesBroken)
        return qc_fail(kIllegalState,
                       "The company passes of the table were broken off; execute the query "
                       "again: '%s'",
                       t->name);
    if (p->state == 2) {
        std::vector<int> companies;
        bool constant = true;
        // A specification that names columns of other tables reads the current rows of the views
        // before this one (the view runs again for each of them), or of the views of the queries
        // enclosing a subquery (its plan runs again for each of their rows).
        const Eval e = table_companies(t, &companies, &constant,
                                       (t->flags & QPC_TBL_DRIVER_LATE) != 0 &&
                                           (v->groups != nullptr || reads_enclosing_rows(t)));
        if (e == Eval::late) {
            p->state = kPassesBroken;
            return qc_refuse_late_company(t);
        }
        if (e != Eval::ok) {
            p->state = kPassesBroken;
            return -1;
        }
        p->count = static_cast<int32_t>(companies.size());
        for (size_t i = 0; i < companies.size(); ++i)
            p->companies[i] = static_cast<uint16_t>(companies[i]);
        p->state = 3;
        if (qp_trace_flags & kTraceSets) {
            qp_trace(0, "Evaluated CompnrSet for %s\n", t->name);
            trace_company_store(p);
        }
    }
    v->allowed_count = 0;
    if (p->count == 0) {
        p->state = 2;
        return 1;
    }
    QpDriver *driver = qc_driver_for(t, p->companies[0]);
    if (driver == nullptr) {
        p->state = kPassesBroken;
        return -1;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < p->count; ++i) {
        const uint16_t c = p->companies[i];
        QpDriver *d = i == 0 ? driver : qc_driver_for(t, c);
        if (d == nullptr) {
            p->state = kPassesBroken;
            return -1;
        }
        if (d == driver)
            v->allowed[v->allowed_count++] = c;
        else
            p->companies[kept++] = c;
    }
    p->count = kept;
    DbvConnection *c = qc_driver_connection(v->query, driver);
    if (c == nullptr) {
        p->state = kPassesBroken;
        return -1;
    }
    move_view(v, c);
    if (flush_buffered_updates(c->session) != 0) {
        p->state = kPassesBroken;
        return qc_buffered_writes_failed(c->session);
    }
    // The new pass's companies go with the run values.
    if (v->protocol_state == QPC_DBV_EXECUTED) v->protocol_state = QPC_DBV_RUN_VALUES;
    return 0;
}

int qc_passes_remain(const QpcDbView *v) {
    return v != nullptr && v->passes != nullptr && v->passes->state == 3 && v->passes->count > 0;
}

void qc_reset_passes(QpcDbView *v) {
    if (v == nullptr || v->passes == nullptr) return;
    v->passes->state = 2;
    v->passes->count = 0;
}

void qc_restart_passes(QpcDbView *v) {
    if (v == nullptr || v->passes == nullptr || v->passes->state == kPassesBroken) return;
    v->passes->state = 2;
    v->passes->count = 0;
}

void qc_passes_failed(QpcDbView *v) {
    if (v != nullptr && v->passes != nullptr) v->passes->state = kPassesBroken;
}

void qc_passes_session_ended(QpcDbView *v) {
    if (v == nullptr || v->passes == nullptr || v->passes->state != 3) return;
    // A pass ends with its view's fetch state back at QPC_FETCH_NEEDED.
    if (v->fetch_state != QPC_FETCH_NEEDED) v->passes->state = kPassesBroken;
}

int qc_valid_sqlid(const DbvConnection *c) {
    if (c == nullptr) return 0;
    for (const QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        for (const QpcDbView *v = q->database_views; v != nullptr; v = v->next)
            if (v->connection == c) return 1;
    return 0;
}

void qc_session_stopped(int session_id) {
    for (QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        if (q->session == session_id) q->flags |= QPC_SESSION_ENDED;
}

int qc_check_query_session(QpcQuery *q) {
    const bool ended = (q->flags & QPC_SESSION_ENDED) != 0 ||
                       (q->session != 0 && find_session_by_id(q->session, nullptr) == 1);
    if (!ended) return 0;
    return qc_fail(kNoServer, "The session of the query has ended: '%d'",
                   static_cast<int>(q->session));
}

}  // extern "C"

namespace {

// The company of the view's current row for a table read through passes; false for another
// table or when the view does not deliver it.
bool row_company(const QpcDbView *v, const QpcTable *t, long *company) {
    if (v == nullptr || t == nullptr || !(t->flags & QPC_TBL_OTHER_COMPANIES) || t->dd == nullptr ||
        v->rds_out == nullptr || v->row == nullptr)
        return false;
    const dd_column *column = find_dd_column(t->dd, "_compnr");
    for (int i = 0; column != nullptr && i < v->out_count; ++i) {
        const QpcDbvOutCol &c = v->out[i];
        if (c.table != t || c.column != column || c.function != 0 || c.status != 1) continue;
        *company = rds_get_long(&v->rds_out->columns[c.position], v->row);
        return true;
    }
    return false;
}

void put_be(long company, unsigned char *out, int size) {
    const auto value = static_cast<uint64_t>(static_cast<int64_t>(company));
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (size - 1 - i);
        out[i] = shift < 64 ? static_cast<unsigned char>(value >> shift) : 0;
    }
}

}  // namespace

void qc_put_compnr_image(const QpcQuery *query, const QpcDbView *view, const QpcTable *table,
                         unsigned char *out, int size) {
    long company = 0;
    if (out != nullptr && size > 0 && row_company(view, table, &company))
        put_be(company, out, size);
    else
        qc_compnr_image(query, out, size);
}

void qc_put_row_compnr(const QpcQuery *query, const QpcDbView *view, const QpcTable *table,
                       const dd_column *column, unsigned char *row) {
    long company = 0;
    if (row == nullptr || !row_company(view, table, &company)) {
        qc_row_put_compnr(query, column, row);
        return;
    }
    if (column == nullptr) return;
    put_be(company, row + column->offset, column->size);
}

void qc_add_compnr_outputs(QpcSelPart *sel, std::vector<QpcDbvOutCol> *out) {
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
        if (!(t->flags & QPC_TBL_OTHER_COMPANIES) || !(t->flags & QPC_TBL_EXPANDED) ||
            !(t->flags & (QPC_TBL_COMPNR | QPC_TBL_COMPNR_MORE)) || t->dd == nullptr)
            continue;
        dd_column *column = find_dd_column(t->dd, "_compnr");
        if (column == nullptr) continue;
        bool delivered = false;
        for (const QpcDbvOutCol &c : *out)
            if (c.table == t && c.column == column) delivered = true;
        if (delivered) continue;
        QpcDbvOutCol c{};
        c.table = t;
        c.column = column;
        c.position = static_cast<int16_t>(out->size());
        out->push_back(c);
    }
}
