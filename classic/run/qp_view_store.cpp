// The result store of an evaluation view.
#include "classic/run/qp_view_store.h"

#include <algorithm>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"

namespace {

// The 0-based output column of `record` that carries the ORDER BY item `item`, or -1.
int carrier_of(const QpcEvalRecord *record, const QpcSelItem *item) {
    // An item whose class bits are not 1 has no carrier, and its -1 makes rds_create_for_view
    // report the ORDER BY item.
    if (item == nullptr || (item->kind & QPC_ITEM_CLASS) != (1 << QPC_ITEM_CLASS_SHIFT)) return -1;
    const int function = item->kind & QPC_ITEM_FUNCTION;
    QpcTable *table = nullptr;
    dd_column *column = nullptr;
    const bool refers = qc_item_column(item, &table, &column) != 0;
    for (int i = 0; i < record->out_count; ++i) {
        const QpcOutColumn &c = record->out[i];
        // qp_out_aggregate folds the long and double kinds of SUM and AVG into one code, so an
        // item matches either kind. A plain column gives 0 and so matches an item without a
        // function.
        if (qp_out_aggregate(c.function) != function) continue;
        // A count of rows has no table or column to compare, so the first COUNT output column is
        // taken.
        if (function == QPC_FN_COUNT) return i;
        if (refers && c.table == table && c.column == column) return i;
    }
    return -1;
}

}  // namespace

int qp_out_aggregate(int out_function) {
    switch (out_function) {
        case QPC_OUT_MIN:
            return QPC_FN_MIN;
        case QPC_OUT_MAX:
            return QPC_FN_MAX;
        case QPC_OUT_SUM_LONG:
        case QPC_OUT_SUM_DBL:
            return QPC_FN_SUM;
        case QPC_OUT_AVG_LONG:
        case QPC_OUT_AVG_DBL:
            return QPC_FN_AVG;
        case QPC_OUT_COUNT:
            return QPC_FN_COUNT;
        default:
            return 0;
    }
}

QpRds *rds_create_for_view(QpcEvalRecord *record, const QpcSelPart *view) {
    if (record == nullptr || record->out == nullptr || record->out_count <= 0) {
        qp_illegal("qp_rds.c", __LINE__);
        return nullptr;
    }
    const int count = record->out_count;
    const int mode = record->flags & QPC_EVAL_MODE;
    const bool groups = (record->flags & QPC_EVAL_GROUPS) != 0;
    const bool sorts = (record->flags & QPC_EVAL_SORTS) != 0;
    const bool unique = (record->flags & QPC_EVAL_UNIQUE) != 0;
    // A grouping store keeps, after the output columns, one count per AVG output column (in
    // their order) of the values the AVG has summed: its divisor.
    int averages = 0;
    if (groups)
        for (int i = 0; i < count; ++i)
            if (qp_out_aggregate(record->out[i].function) == QPC_FN_AVG) ++averages;
    std::vector<QpRdsColumn> columns(static_cast<size_t>(count + averages));
    // The running offset is where the next column begins; after both loops it is the row size
    // handed to rds_create and al_alloc.
    int32_t offset = 0;
    for (int i = 0; i < count && offset >= 0; ++i) {
        const QpcOutColumn &c = record->out[i];
        offset = c.column != nullptr
                     ? rds_column_desc_from_dd(&columns[i], c.column, offset, c.type_class)
                     : rds_column_desc_of_class(&columns[i], c.type_class, offset);
        if (offset < 0 || offset > RDS_MAX_ROW) {
            qc_error("Output column %d of the view has no store type", i + 1);
            return nullptr;
        }
    }
    for (int i = count; i < count + averages && offset >= 0; ++i) {
        offset = rds_column_desc_of_class(&columns[i], 3, offset);
        if (offset > RDS_MAX_ROW) {
            qc_error("The row of the view's store is too large (%d bytes)", offset);
            return nullptr;
        }
    }
    // The key list (built before anything is made, so that a fault leaves nothing behind).
    std::vector<int16_t> keys;
    if (sorts && view != nullptr) {
        for (auto *o = static_cast<const QpcOrderItem *>(view->order_by); o != nullptr;
             o = o->next) {
            const int carrier = carrier_of(record, o->item);
            if (carrier < 0) {
                qc_error("ORDER BY item '%s' is no output column of the view",
                         o->name != nullptr ? o->name : "?");
                return nullptr;
            }
            // Key numbers are 1-based so that the sign can carry the direction and 0 can end the
            // list: output column 0 descending becomes -1, output column 2 ascending becomes 3.
            keys.push_back(static_cast<int16_t>(o->direction != 0 ? -(carrier + 1) : carrier + 1));
        }
    }
    // Unique rows compare whole: the columns no ORDER BY item names follow as keys (without ORDER
    // BY every column is the key).
    if (unique && !groups)
        for (int i = 1; i <= count; ++i)
            if (std::find_if(keys.begin(), keys.end(),
                             [i](int16_t k) { return k == i || k == -i; }) == keys.end())
                keys.push_back(static_cast<int16_t>(i));
    int32_t flags = RDS_REDUCED;
    if (groups || sorts || unique || mode == 2) {
        // This replaces RDS_REDUCED instead of adding to it. A streamed store gets no index; mode
        // 2 without grouping ends as fixed and indexed without states.
        flags = mode == QPC_EVAL_STREAMED ? RDS_FIXED : RDS_FIXED | RDS_INDEXED;
        // A set's store of values needs no states; its groups do (an aggregate may be null).
        if (mode != 2 || groups) flags |= RDS_STATES;
    }
    const int32_t group = Qpc_top != nullptr ? Qpc_top->runtime_group : 0;
    QpRds *rds = rds_create(flags, group, offset, offset, static_cast<int16_t>(count + averages),
                            columns.data());
    if (rds == nullptr) return nullptr;
    bool ok = true;
    if (groups) {
        std::vector<int16_t> grouping;
        std::vector<QpRdsGroupFunc> funcs;
        for (int i = 0; i < count; ++i) {
            const int function = record->out[i].function;
            // Codes above 9, such as QPC_OUT_EXISTS (10), are kept from rds_func_of_qp_func and
            // take code 0.
            const int code = function >= 0 && function <= 9 ? rds_func_of_qp_func(function) : 0;
            if (code != RDS_FUNC_NONE)
                funcs.push_back({static_cast<int16_t>(i), static_cast<int16_t>(code)});
            else
                grouping.push_back(static_cast<int16_t>(i + 1));
        }
        // A count of values sums the 1 each row with a value brings (qp_view_count_values).
        for (int i = count; i < count + averages; ++i)
            funcs.push_back({static_cast<int16_t>(i), static_cast<int16_t>(RDS_FUNC_SUM_LONG)});
        // This must be read before the closing 0 is pushed, since afterwards the list is no longer
        // empty. Without a grouping column the spec gets null, not a list holding just 0.
        const bool any = !grouping.empty();
        grouping.push_back(0);
        QpRdsGroupSpec spec{};
        spec.grouping = any ? grouping.data() : nullptr;
        // Function entries count columns from 0, grouping entries from 1. For the output columns
        // plain, AVG, COUNT the grouping list is 1, 0 and the functions stand at columns 1, 2 and,
        // for the AVG's divisor, 3.
        spec.func_count = static_cast<int32_t>(funcs.size());
        spec.funcs = funcs.empty() ? nullptr : funcs.data();
        ok = rds_set_group_spec(rds, &spec) == 0;
    }
    if (ok && !keys.empty()) {
        keys.push_back(0);
        ok = rds_set_key_list(rds, keys.data()) == 0;
    }
    // The row buffer is taken from the store's own group, so both share one lifetime. A refused
    // group spec or key list skips the allocation and leaves through the same release of the store
    // as a lack of memory.
    auto *row = ok ? static_cast<unsigned char *>(
                         al_alloc(offset > 0 ? offset : 1, AL_BY_ID | AL_ZERO, rds->group, nullptr))
                   : nullptr;
    if (row == nullptr) {
        rds_free(rds);
        return nullptr;
    }
    // The divisor counts behind the output columns get no place in the record; they are reached
    // through the store alone.
    for (int i = 0; i < count; ++i) {
        QpcOutColumn &c = record->out[i];
        c.store_column = static_cast<uint16_t>(i);
        // The size covers all elements of an array column: an element size of 8 with depth 3 gives
        // 24.
        c.size = static_cast<int16_t>(columns[i].size * columns[i].depth);
        c.data = row + columns[i].offset;
    }
    // The record takes the store and row last, so a failure above leaves its old rds and row
    // untouched.
    record->rds = rds;
    record->row = row;
    return rds;
}
