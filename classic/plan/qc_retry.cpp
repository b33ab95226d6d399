// Retry points of classic SELECTs: the saved values of the row last delivered, the run from the
// retry point on a plan built from the retry condition, and the reset of a query's run-time plan.
#include "classic/plan/qc_retry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "classic/plan/qc_company_pass.h"
#include "classic/plan/qc_plan_internal.h"
#include "classic/model/qc_error.h"
#include "classic/plan/qc_statement_hooks.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "classic/run/qp_eval.h"
#include "rowstore/qp_rds.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_view.h"
#include "classic/run/qp_view_group.h"
#include "classic/run/qp_walk.h"

namespace {

constexpr int kParseFailed = 301;
constexpr int kIllegalState = 215;

// A run from the point whose plan could not be built: the point is dropped and what was built of
// the plan is let go, so that the next SqlExec runs the query whole; until then the query is not
// executed (a fetch says so). The failure as qc_failed passes it on: taken while zdb_errno still
// holds the cause, and passed on again after the reset (the query's number, whatever the reset
// left in zdb_errno).
int refused_retry(QpcQuery *query) {
    qc_failed(query, kIllegalState);
    query->flags &= ~(QPC_RETRY | QPC_RPOINT | QPC_RETRY_PLAN);
    qc_reset_plan(query);
    query->status = QPC_BROKEN;
    return qc_failed(query, kIllegalState);
}

QpcRetryRecord *retry_record(const QpcQuery *query) {
    return static_cast<QpcRetryRecord *>(query->select_parts->retry_record);
}

// After a plan was built or kept: whether it reads the rows of the WHERE condition from the start
// for a point that only the library can find (a retry pending from such a point), and so whether
// the rows up to the point are to be passed over when it runs.
void note_plan(QpcQuery *query) {
    QpcRetryRecord *record = retry_record(query);
    if (record == nullptr) return;
    record->plan_from_start = (query->flags & QPC_RETRY) && record->library_point ? 1 : 0;
    record->skipping = record->plan_from_start;
}

// The index of `item` in the select list of `sel`, -1 when it is not there.
int item_index(const QpcSelPart *sel, const QpcSelItem *item) {
    int n = 0;
    for (auto *i = static_cast<const QpcSelItem *>(sel->items); i != nullptr; i = i->next, ++n)
        if (i == item) return n;
    return -1;
}

const char *item_column_name(const QpcSelItem *item) {
    if ((item->kind & QPC_ITEM_FUNCTION) == 0 && item->resolved != nullptr) {
        const auto *use = static_cast<const QpcColUse *>(item->resolved);
        if (use->column != nullptr) return use->column->full_name;
    }
    return item->name != nullptr ? item->name : "??";
}

// Whether the current execution has delivered a row whose values are in the view's row.
bool has_current_row(const QpcQuery *query) {
    const QpcEvalRecord *e = qc_main_record(query);
    return query->status == QPC_FETCHING && e != nullptr && e->view != nullptr &&
           e->view->row != nullptr && e->state != QPC_EVAL_NEW;
}

// Copies what the plan in place carries over into `carry` (empty when there is no plan). False
// when memory runs out.
bool save_carry_over(const QpcQuery *query, QpcCarryOver *carry) {
    *carry = QpcCarryOver{};
    const QpcEvalRecord *old = qc_main_record(query);
    if (old == nullptr) return true;
    carry->saved = 1;
    carry->row_limit = old->row_limit;
    if (old->item_record == nullptr || old->item_count <= 0) return true;
    carry->item_record = new (std::nothrow) void *[static_cast<size_t>(old->item_count)];
    if (carry->item_record == nullptr) return false;
    std::memcpy(carry->item_record, old->item_record,
                sizeof(void *) * static_cast<size_t>(old->item_count));
    carry->item_count = old->item_count;
    return true;
}

// The new plan of an execution from the retry point, or of one back to the WHERE condition, keeps
// what the previous plan had from the host and from AS SET WITH x ROWS. The limit goes to the
// driver only for a view whose rows are the query's (QPC_DBV_LAST); a view whose rows the library
// still filters (a correlated subquery on another driver) leaves it to the library's count.
void carry_over(QpcQuery *query, const QpcCarryOver *carry) {
    QpcEvalRecord *e = qc_main_record(query);
    if (!carry->saved || e == nullptr) return;
    if (carry->item_record != nullptr && e->item_record != nullptr)
        for (int n = 0; n < std::min(carry->item_count, e->item_count); ++n)
            if (e->item_record[n] == nullptr) e->item_record[n] = carry->item_record[n];
    e->row_limit = carry->row_limit;
    if (e->view != nullptr && (e->view->flags & QPC_DBV_LAST) && e->row_limit > 0 &&
        !qc_retry_limit_in_library(query)) {
        e->view->max_rows = e->row_limit;
        e->view->flags |= QPC_DBV_SEND_NR_ROWS;
    }
}

// Builds the plan from the retry condition (QPC_RETRY set by the caller) after a reset. 0; -1
// when memory ran out before the reset (the plan in place is kept, the retry stays pending); -2
// when the new plan could not be built.
int replan(QpcQuery *query) {
    QpcCarryOver carry{};
    if (!save_carry_over(query, &carry)) {
        return qc_fail_no_memory();
    }
    qc_reset_plan(query);
    const bool planned = qc_distribute(query) >= 0 && qc_error_count == 0;
    if (planned) note_plan(query);
    if (planned) carry_over(query, &carry);
    qc_carry_over_release(&carry);
    if (!planned) return -2;
    query->flags |= QPC_RETRY_PLAN;
    return 0;
}

// Where the current output row holds a select item's value: its bytes (size bytes), the
// dictionary type they have and its status (1 value, 2 null, 3 unref, 4 clear).
struct ItemImage {
    const unsigned char *bytes;
    int size;
    int type;
    uint8_t status;
};

// The value of `item` in the current output row of main record `e`: a grouped row's in the
// record's store row (a COUNT, SUM or AVG as the store keeps it), otherwise in the row of the
// database view that delivers it. False when the row has no place for it.
bool item_image(const QpcQuery *q, const QpcEvalRecord *e, const QpcSelItem *item, ItemImage *out) {
    const int function = item->kind & QPC_ITEM_FUNCTION;
    if ((e->flags & QPC_EVAL_GROUPS) && e->rds != nullptr && e->row != nullptr) {
        QpcTable *table = nullptr;
        dd_column *column = nullptr;
        qc_item_column(item, &table, &column);
        const QpcOutColumn *c = qp_view_group_column(e, table, column, function);
        if (c == nullptr) return false;
        const QpRdsColumn &rc = e->rds->columns[c->store_column];
        out->bytes = e->row + rc.offset;
        out->size = rc.size * rc.depth;
        out->type = rc.type == RDS_DBL     ? DD_TYPE_DOUBLE
                    : rc.type == RDS_LNG   ? DD_TYPE_LONG
                    : c->column != nullptr ? c->column->type
                                           : item->type;
        out->status = c->status;
        return true;
    }
    const int n = item_index(q->select_parts, item);
    const int position = n >= 0 && n < e->item_count ? e->item_position[n] : -1;
    // A plan of several views delivers each item from the view of its table.
    const QpcDbView *view =
        n >= 0 && n < e->item_count && e->item_view != nullptr && e->item_view[n] != nullptr
            ? e->item_view[n]
            : e->view;
    if (position < 0 || position >= view->out_count || view->row == nullptr) return false;
    const QpRdsColumn &column = view->rds_out->columns[position];
    const dd_column *dd = view->out[position].column;
    out->bytes = view->row + column.offset;
    out->size = column.size * column.depth;
    out->type = function == 0 && dd != nullptr ? dd->type : item->type;
    out->status = view->out[position].status;
    return true;
}


// The place of an output column status (1 value, 2 null, 3 unref, 4 clear) in the order rows are
// sorted by their keys: values first, then unreferenced, cleared and NULL (ascending).
uint8_t sort_state(uint8_t status) {
    switch (status) {
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        default:
            return 0;
    }
}

constexpr const char *kStateNames[] = {"value", "unreferenced", "cleared", "NULL"};

int illegal_row(int line) {
    qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, line);
    qc_fail(kIllegalState, "The retry point cannot be compared with the row");
    return -1;
}

// The order of the key value `row` of the current row against the saved `point` in ascending
// order: -1 before, 0 equal, 1 after; -2 reported when the row's value cannot be read. States
// order first (a value, unreferenced, cleared, NULL); values of raw bytes compare bytewise as
// unsigned bytes, texts by the engine's collation, numbers numerically (do_compare).
int compare_key(const ItemImage &row, const QpcRetryValue &point) {
    const uint8_t state = sort_state(row.status);
    if (state != point.state) return state < point.state ? -1 : 1;
    if (state != 0) return 0;
    if (point.bytes != nullptr) {
        const int size = std::min(row.size, point.size);
        const int c = std::memcmp(row.bytes, point.bytes, static_cast<size_t>(size));
        if (c != 0) return c < 0 ? -1 : 1;
        return row.size == point.size ? 0 : row.size < point.size ? -1 : 1;
    }
    QpOperand value{};
    std::string text;
    QpDouble dbl{};
    if (point.value->kind == QP_STRING) {
        const int size = std::min<int>(point.item->size > 0 ? point.item->size : row.size, row.size);
        text.assign(reinterpret_cast<const char *>(row.bytes), static_cast<size_t>(size));
        value.kind = QP_STRING;
        value.value.str = text.data();
    } else if (zdbcol_to_iqcol(point.value->kind, row.size, &value, row.bytes, row.type,
                               point.value->kind == QP_DOUBLE ? &dbl : nullptr) != 0) {
        illegal_row(__LINE__);
        return -2;
    }
    return do_compare(point.value, &value);
}

// The table whose column operand `op` is (a combined column's through its key column), or null.
const QpcTable *operand_table(const QpOperand *op) {
    if (op != nullptr && op->kind == QPC_COMB_COL && op->value.record != nullptr)
        op = static_cast<const QpCombColumn *>(op->value.record)->column;
    if (op == nullptr || op->kind != QPC_COL || op->value.record == nullptr) return nullptr;
    return static_cast<const QpcColUse *>(op->value.record)->table;
}

// Whether `chain` holds a reference to `table` that keeps the rows without their referenced row
// (UNREF CLEAR, SETUNREF, CLEARUNREF): the table's columns are then without a value in such rows.
bool kept_by_reference(const QpcCondNode *chain, const QpcTable *table) {
    for (const QpcCondNode *c = chain; c != nullptr; c = c->next) {
        if (!(c->kind & QPC_NODE_LEAF)) {
            if (kept_by_reference(c->chain, table)) return true;
            continue;
        }
        if (qcplan::keeps_missing(c) && operand_table(c->predicate->right) == table) return true;
    }
    return false;
}

// Whether rows after a point whose keys all have values may have a key without one that sorts
// after the values: an ascending ORDER BY item on a table that a reference keeps without its row.
// The retry condition would not hold for such a row (no comparison holds for a missing value).
bool states_may_follow(const QpcSelPart *sel) {
    for (auto *o = static_cast<const QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        QpcTable *table = nullptr;
        dd_column *column = nullptr;
        if (o->direction != 0 || o->item == nullptr ||
            qc_item_column(o->item, &table, &column) == 0 || table == nullptr)
            continue;
        if (kept_by_reference(sel->where, table)) return true;
    }
    return false;
}
}  // namespace

extern "C" {

QpOperand *qc_retry_value(const QpcOrderItem *entry, QpcRetryRecord *record) {
    if (entry == nullptr || record == nullptr) return nullptr;
    for (QpcRetryValue *v = record->values; v != nullptr; v = v->next)
        if (v->item == entry->item) return v->value;
    const int kind = zdbtype_to_qpctype(entry->item->type);
    auto *v = static_cast<QpcRetryValue *>(qp_alloc(sizeof(QpcRetryValue)));
    QpOperand *op = qp_new_operand(kind != 0 ? kind : QP_LONG);
    if (v == nullptr || op == nullptr) return nullptr;
    if (op->kind == QP_DOUBLE) {
        op->value.dbl = static_cast<QpDouble *>(qp_alloc(sizeof(QpDouble)));
        if (op->value.dbl == nullptr) return nullptr;
        op->value.dbl->digits = 0xFF;
        op->value.dbl->rounding = 0xFF;
    }
    v->item = entry->item;
    v->value = op;
    v->next = record->values;
    record->values = v;
    return op;
}

int qc_set_retry_values(QpcRetryRecord *record) {
    QpcQuery *q = Qpc_top;
    const QpcEvalRecord *e = q != nullptr ? qc_main_record(q) : nullptr;
    if (record == nullptr || e == nullptr || e->view == nullptr || e->view->row == nullptr) {
        qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
        return -1;
    }
    // The point saved before, put back when this row cannot be saved whole.
    struct Saved {
        QpcRetryValue *retry;
        QpOperand copy;
        std::string text;
        QpDouble dbl;
        uint8_t state;
        std::vector<unsigned char> bytes;
    };
    std::vector<Saved> before;
    for (QpcRetryValue *r = record->values; r != nullptr; r = r->next) {
        Saved b{r, *r->value, {}, {}, r->state, {}};
        if (r->value->kind == QP_STRING && r->value->value.str != nullptr)
            b.text = r->value->value.str;
        if (r->value->kind == QP_DOUBLE && r->value->value.dbl != nullptr)
            b.dbl = *r->value->value.dbl;
        if (r->bytes != nullptr) b.bytes.assign(r->bytes, r->bytes + r->size);
        before.push_back(std::move(b));
    }
    const uint8_t library_point = record->library_point;
    const auto restore = [&before, record, library_point]() {
        for (const Saved &b : before) {
            *b.retry->value = b.copy;
            if (b.copy.kind == QP_STRING && b.copy.value.str != nullptr)
                std::memcpy(b.copy.value.str, b.text.c_str(), b.text.size() + 1);
            if (b.copy.kind == QP_DOUBLE && b.copy.value.dbl != nullptr) *b.copy.value.dbl = b.dbl;
            b.retry->state = b.state;
            if (b.retry->bytes != nullptr && !b.bytes.empty())
                std::memcpy(b.retry->bytes, b.bytes.data(), b.bytes.size());
        }
        record->library_point = library_point;
        return -1;
    };
    bool library = false;
    for (QpcRetryValue *r = record->values; r != nullptr; r = r->next) {
        const QpcSelItem *item = r->item;
        ItemImage found{};
        if (!item_image(q, e, item, &found)) {
            qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
            return restore();
        }
        const int image = found.size;
        const int type = found.type;
        const bool text = type == DD_TYPE_STRING || type == DD_TYPE_MBSTRING;
        // A key without a value (NULL, no referenced row, cleared) is saved as its state: the
        // rows sort by state first, and the library finds the point among them.
        r->state = sort_state(found.status);
        if (r->state != 0) {
            library = true;
            if (qp_trace_flags & QP_TRACE_ERRORS)
                qp_trace(0, "Set retry value for vcol %s: %s\n", item_column_name(item),
                         kStateNames[r->state]);
            continue;
        }
        QpOperand *value = r->value;
        const unsigned char *bytes = found.bytes;
        if (type == DD_TYPE_RAW) {
            // Raw bytes have no value kind of the engine: kept as they are for the library.
            if (image <= 0) return restore();
            if (r->bytes == nullptr) {
                r->bytes = static_cast<unsigned char *>(qp_alloc(image));
                if (r->bytes == nullptr) return restore();
                r->size = image;
            }
            std::memcpy(r->bytes, bytes, static_cast<size_t>(std::min(image, r->size)));
            library = true;
            if (qp_trace_flags & QP_TRACE_ERRORS)
                qp_trace(0, "Set retry value for vcol %s: [raw(%d)]\n", item_column_name(item),
                         r->size);
            continue;
        }
        if (value->kind == QP_STRING) {
            if (!text) {
                qc_fail(kParseFailed, "Converting dbs type %d to qp type %d not allowed\n", type,
                        QP_STRING);
                return restore();
            }
            const int size = std::min<int>(item->size > 0 ? item->size : image, image);
            if (size <= 0) {
                std::fprintf(stderr, "Size = 0 in zdbcol_to_iqcol\n");
                return restore();
            }
            // The text area made at the first save is the size of the item: reused afterwards.
            if (value->value.str == nullptr)
                value->value.str = static_cast<char *>(qp_alloc(size + 1));
            if (value->value.str == nullptr) return restore();
            std::memcpy(value->value.str, bytes, static_cast<size_t>(size));
            value->value.str[size] = '\0';
        } else if (value->kind == QP_LONG || value->kind == QP_DOUBLE) {
            void *buffer =
                value->kind == QP_DOUBLE ? static_cast<void *>(value->value.dbl) : nullptr;
            if (zdbcol_to_iqcol(value->kind, image, value, bytes, type, buffer) != 0) {
                qc_fail(kParseFailed,
                        "A retry point cannot be saved on ORDER BY item %s: values of its type "
                        "(%d) cannot be compared with a saved one",
                        item_column_name(item), type);
                return restore();
            }
        } else {
            qp_trace(0, "Illegal condition at %s:%d\n", __FILE__, __LINE__);
            return restore();
        }
        if (qp_trace_flags & QP_TRACE_ERRORS) {
            qp_trace(0, "Set retry value for vcol %s: ", item_column_name(item));
            qp_dump_operand(value, 0);
        }
    }
    record->library_point = library || states_may_follow(q->select_parts) ? 1 : 0;
    return 0;
}

int qc_retry_row_after_point(QpcQuery *query) {
    QpcRetryRecord *record = query != nullptr ? retry_record(query) : nullptr;
    const QpcEvalRecord *e = record != nullptr ? qc_main_record(query) : nullptr;
    if (e == nullptr) return illegal_row(__LINE__);
    const QpcSelPart *sel = query->select_parts;
    for (auto *o = static_cast<const QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        const QpcRetryValue *saved = record->values;
        while (saved != nullptr && saved->item != o->item) saved = saved->next;
        ItemImage row{};
        if (saved == nullptr || !item_image(query, e, o->item, &row)) return illegal_row(__LINE__);
        const int order = compare_key(row, *saved);
        if (order < -1) return -1;
        if (order != 0) return (o->direction != 0 ? -order : order) > 0 ? 1 : 0;
    }
    // The saved row itself (or one equal to it in every key) comes again only with REPEAT LAST
    // ROW.
    return (sel->flags & QPC_SEL_RETRY_LAST) ? 1 : 0;
}

int qc_retry_fetch_row(QpcQuery *query) {
    int r = qp_fetch_main_row(query);
    QpcRetryRecord *record = retry_record(query);
    while (r == 0 && record != nullptr && record->skipping) {
        const int after = qc_retry_row_after_point(query);
        if (after < 0) return -1;
        if (after > 0) {
            record->skipping = 0;
            break;
        }
        // A row passed over is not one of the rows a limit counts.
        QpcEvalRecord *e = qc_main_record(query);
        if (e->row_limit > 0 && e->row_count > 0) --e->row_count;
        r = qp_fetch_main_row(query);
    }
    return r;
}

int qc_retry_limit_in_library(const QpcQuery *query) {
    const QpcRetryRecord *record = query != nullptr && query->select_parts != nullptr
                                       ? retry_record(query)
                                       : nullptr;
    return record != nullptr && record->plan_from_start ? 1 : 0;
}

void qc_clear_table_marks(QpcSelPart *sel) {
    if (sel == nullptr) return;
    for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
        t->flags &= ~(QPC_TBL_ORDERED | QPC_TBL_IN_DBVIEW | QPC_TBL_IN_GROUP);
}

void qc_reset_plan(QpcQuery *query) {
    if (query == nullptr || query->select_parts == nullptr) return;
    QpcSelPart *sel = query->select_parts;
    if (sel->evaluation != nullptr) qc_release_plan(query);
    qc_clear_table_marks(sel);
    qp_clear_condition_marks(sel);
    rds_free_list_unkept(&query->stores);
    query->flags &= ~QPC_RETRY_PLAN;
}

void qc_carry_over_release(QpcCarryOver *carry) {
    if (carry == nullptr) return;
    delete[] carry->item_record;
    *carry = QpcCarryOver{};
}

void qc_retry_exec_begin(QpcQuery *query, int *retrying, QpcCarryOver *carry) {
    *carry = QpcCarryOver{};
    *retrying = (query->flags & QPC_RETRY) != 0;
    if (!*retrying && !(query->flags & QPC_RETRY_PLAN)) return;
    if (!*retrying && query->status != QPC_PARSED && query->status != QPC_BROKEN)
        qc_statement_hooks.stop(query);
    // Without memory for the copy the host records are made anew by the next plan's targets.
    if (!save_carry_over(query, carry)) qc_carry_over_release(carry);
    qc_reset_plan(query);
    // The old plan is gone: should this execution fail, a fetch finds the query not executed.
    query->status = QPC_BROKEN;
}

void qc_retry_exec_planned(QpcQuery *query, QpcCarryOver *carry) {
    note_plan(query);
    carry_over(query, carry);
    qc_carry_over_release(carry);
    if (query->flags & QPC_RETRY) {
        query->flags &= ~QPC_RETRY;
        query->flags |= QPC_RETRY_PLAN;
    }
}

int qc_retry_row_mode(const QpcQuery *query) {
    return query != nullptr && query->select_parts != nullptr &&
                   (query->select_parts->flags & QPC_SEL_RETRY_LAST)
               ? 2
               : 1;
}

int SqlSaveRpoint(QpcQuery *query) {
    if (!qc_statement_hooks.enter_query(query)) return -1;
    QpcRetryRecord *record = retry_record(query);
    if (record == nullptr) return 0;
    if (qp_calls_traced())
        qc_statement_hooks.trace_call(query, (query->select_parts->flags & QPC_SEL_RETRY_LAST)
                                                 ? "SqlSaveRpoint (incl)"
                                                 : "SqlSaveRpoint (excl)");
    // Before the first row of an execution there is nothing to resume after: a retry then runs
    // the query whole (or from the point applied last).
    if (!has_current_row(query)) return 0;
    // A row that cannot be saved leaves the point saved before (if any) as it was.
    qc_clear_error();
    qc_error_count = 0;
    if (qc_set_retry_values(record) != 0) {
        if (query->error_number == 0)
            return qc_fail(kIllegalState, "The retry point could not be saved");
        return qc_failed(query, kIllegalState);
    }
    query->flags |= QPC_RPOINT;
    return 0;
}

int SqlRetry(QpcQuery *query) {
    if (!qc_statement_hooks.enter_query(query)) return -1;
    if (qp_calls_traced()) qc_statement_hooks.trace_call(query, "SqlRetry");
    if (!(query->select_parts->flags & QPC_SEL_RETRY) || retry_record(query) == nullptr)
        return qc_fail(kParseFailed, "Not a RetryPoint query\n");
    qc_error_count = 0;
    // A retry attaches the views to the session's drivers and sends its buffered writes: never
    // those of a new session that took the id of the query's stopped one.
    if (qc_check_query_session(query) != 0) return qc_failed(query, kIllegalState);
    if (query->flags & QPC_RPOINT) {
        query->flags |= QPC_RETRY;
        const int planned = replan(query);
        if (planned == -1) return qc_failed(query, kIllegalState);
        if (planned != 0) return refused_retry(query);
        query->flags &= ~QPC_RPOINT;
    } else {
        qc_statement_hooks.stop(query);
        qc_clear_error();
        // Without a new point the run starts again where the last applied one put it.
        if (query->flags & QPC_RETRY_PLAN) query->flags |= QPC_RETRY;
        if (qc_distribute(query) < 0 || qc_error_count > 0) return refused_retry(query);
        note_plan(query);
        qc_statement_hooks.reset_views(query, -1);
    }
    if (qc_attach_views(query) != 0 || qc_error_count > 0) return qc_failed(query, kIllegalState);
    if (QpcEvalRecord *e = qc_main_record(query)) qp_view_restart(e);
    query->status = QPC_EXECUTED;
    return 0;
}

}  // extern "C"
