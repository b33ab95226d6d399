// The view of a referenced table joined to the rows of the views before it by a reference that
// keeps the referring row whose referenced row is missing (an outer join): at the end of a run
// without any row it gives such a row once, with the referenced table's columns cleared or marked
// unreferenced.
#include "classic/run/qp_view_outer.h"

#include <cstring>

#include "classic/run/qp_eval.h"
#include "classic/run/qp_oper.h"
#include "classic/run/qp_plan_hooks.h"
#include "rowstore/qp_trace.h"

namespace {

constexpr int kStatusUnref = 3;
constexpr int kStatusClear = 4;
constexpr int kRefSetUnref = 25;
constexpr int kRefClearUnref = 26;

// Whether a referring value is empty: null, a blank text, or the number 0.
bool empty_value(const QpOperand &v) {
    switch (v.kind) {
        case QP_NULL_VALUE:
            return true;
        case QP_LONG:
            return v.value.lng == 0;
        case QP_DOUBLE:
            return v.value.dbl == nullptr || v.value.dbl->value == 0.0;
        case QP_STRING:
            if (v.value.str == nullptr) return true;
            for (const char *c = v.value.str; *c != '\0'; ++c)
                if (*c != ' ') return false;
            return true;
        default:
            return false;
    }
}

// The status of the referenced table's columns in the row without its referenced row: 0, or -1
// when the referring value could not be evaluated (reported).
int missing_status(const QpcOuterRef *o, int *status) {
    if (o->oper == kRefSetUnref) {
        *status = kStatusUnref;
        return 0;
    }
    if (o->oper != kRefClearUnref) {
        *status = kStatusClear;
        return 0;
    }
    unsigned char region[QP_EVAL_SCRATCH_SIZE];
    QpEvalScratch scratch;
    qp_eval_scratch_init(&scratch, region, sizeof region);
    // A combined referring value is empty as its first element is, as the driver tests it.
    QpOperand *referring = o->referring;
    if (referring != nullptr && referring->kind == QPC_COMBINED) {
        const auto *list = static_cast<const QpOperandList *>(referring->value.record);
        referring = list != nullptr && list->count > 0 ? list->items[0] : nullptr;
    }
    QpOperand value{};
    const int r = referring != nullptr ? qp_eval_operand(&value, referring, &scratch) : -1;
    if (r == 0) *status = empty_value(value) ? kStatusClear : kStatusUnref;
    qp_eval_scratch_release(&scratch);
    return r == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int qc_view_step_fetch(QpcDbView *v) {
    QpcOuterRef *o = v != nullptr ? v->outer : nullptr;
    if (o == nullptr) return dbv_fetch(v);
    if (o->filled) return 1;  // the row without its referenced row ended the run
    const int r = dbv_fetch(v);
    if (r == 0) ++o->rows;
    if (r != 1 || o->rows > 0) return r;
    // No row yet: the end of the run only when the driver has nothing more, in any pass.
    if (v->fetch_state == QPC_FETCH_MORE || v->fetch_state == QPC_FETCH_LAST ||
        qp_plan_passes_remain(v))
        return 1;
    int status = kStatusClear;
    if (missing_status(o, &status) != 0) return -1;
    for (int i = 0; i < v->out_count; ++i)
        if (v->out[i].table == o->table && v->out[i].function == 0)
            v->out[i].status = static_cast<uint8_t>(status);
    o->filled = 1;
    return 0;
}

void qc_dump_outer_reference(const QpcDbView *v, int depth) {
    const QpcOuterRef *o = v != nullptr ? v->outer : nullptr;
    if (o == nullptr) return;
    qp_trace(depth, "Database View - Outer Reference:\n");
    const auto *use = o->referring != nullptr && o->referring->kind == QPC_COL
                          ? static_cast<const QpcColUse *>(o->referring->value.record)
                          : nullptr;
    const char *name = use != nullptr && use->column != nullptr
                           ? std::strchr(use->column->full_name, '.')
                           : nullptr;
    qp_trace(depth + 1, "%s %s%s\n", qp_oper_name(o->oper),
             use != nullptr && use->table != nullptr && use->table->name != nullptr
                 ? use->table->name
                 : "",
             name != nullptr ? name : "??");
}

void qc_view_step_restart(QpcDbView *v) {
    dbv_restart(v);
    if (v != nullptr && v->outer != nullptr) {
        v->outer->rows = 0;
        v->outer->filled = 0;
    }
}

}  // extern "C"
