// The row stores of a table's update entries and of its primary keys' reference counters, made
// from the table's dictionary.
#include "rowstore/rds_table_stores.h"

#include <vector>

#include "dbclient/qpd_dict.h"
#include "platform/al_mem.h"
#include "rowstore/qp_trace.h"

namespace {

// Illegal conditions are traced under the row store's source name.
constexpr const char *kSource = "qp_rds.c";
// The column count is passed to rds_create as an int16_t, so both functions check their totals,
// added columns included, against this limit before narrowing.
constexpr int kMaxColumns = INT16_MAX;

}  // namespace

// Lays out three 4-byte integers at offsets 0, 4 and 8, then the table's usable columns in sorted
// order from store column 3 on. When asked for, the map pairs each of those columns with its store
// column and is allocated in the store's own group. On failure the result is null and *map stays
// null.
QpRds *rds_create_for_table(const dd_table *table, QpRdsColumnMap **map) {
    if (map != nullptr) *map = nullptr;
    if (table == nullptr) return nullptr;
    dd_column **sorted = dd_sorted_columns(nullptr, table);
    if (sorted == nullptr) return nullptr;
    int count = 0;
    while (sorted[count] != nullptr) ++count;
    if (count + 3 > kMaxColumns) {
        al_free(sorted);
        qp_illegal(kSource, __LINE__);
        return nullptr;
    }
    std::vector<QpRdsColumn> columns(static_cast<size_t>(count) + 3);
    std::vector<int32_t> store_column_of(static_cast<size_t>(count) + 1, -1);
    int32_t offset = 0;
    int n = 0;
    for (; n < 3; ++n) {
        columns[n].type = RDS_LNG;
        columns[n].size = 4;
        columns[n].depth = 1;
        columns[n].offset = static_cast<uint16_t>(offset);
        offset += 4;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const dd_column *c = sorted[i];
        store_column_of[i] = -1;
        // Skipped columns keep -1 and use up no store column: with the second of three columns
        // inactive, the entries are 3, -1, 4 and n ends at 5.
        if (c->type == DD_TYPE_COMBINED || (c->flags & DD_COL_INACTIVE)) continue;
        // The return value is the offset for the next column; a negative one ends the loop through
        // ok, and no store is made.
        offset = rds_column_desc_from_dd(&columns[n], c, offset, 0);
        ok = offset >= 0;
        store_column_of[i] = n++;
    }
    QpRds *s = nullptr;
    if (ok)
        s = rds_create(RDS_REDUCED | RDS_MEMORY_ONLY, 0, offset, offset, static_cast<int16_t>(n),
                       columns.data());
    if (s != nullptr && map != nullptr) {
        // One pair for each column after the three integers, plus the end marker: n = 5 allocates
        // 3 pairs.
        auto *pairs = static_cast<QpRdsColumnMap *>(
            al_alloc((n - 3 + 1) * static_cast<int32_t>(sizeof(QpRdsColumnMap)), AL_BY_ID, s->group,
                     nullptr));
        if (pairs == nullptr) {
            rds_free(s);
            s = nullptr;
        } else {
            int k = 0;
            for (int i = 0; i < count; ++i)
                if (store_column_of[i] >= 0) pairs[k++] = {sorted[i], store_column_of[i]};
            pairs[k] = {nullptr, -1};
            *map = pairs;
        }
    }
    // Only the array is released; the pairs hold the column pointers themselves, not addresses
    // inside it.
    al_free(sorted);
    return s;
}

// Puts the primary key's parts first and two 4-byte reference counters after them, then makes the
// parts the store's key and the counters its group functions.
QpRds *rds_create_for_key(const dd_table *table) {
    if (table == nullptr) return nullptr;
    dd_column **parts = primary_key_columns(nullptr, table);
    if (parts == nullptr || parts[0] == nullptr) {
        al_free(parts);
        qp_illegal(kSource, __LINE__);
        return nullptr;
    }
    int k = 0;
    while (parts[k] != nullptr) ++k;
    if (k + 2 > kMaxColumns) {
        al_free(parts);
        qp_illegal(kSource, __LINE__);
        return nullptr;
    }
    std::vector<QpRdsColumn> columns(static_cast<size_t>(k) + 2);
    int32_t offset = 0;
    // A negative offset stops the loop and also skips the creation below, leaving s null.
    for (int i = 0; i < k && offset >= 0; ++i)
        offset = rds_column_desc_from_dd(&columns[i], parts[i], offset, 0);
    al_free(parts);
    QpRds *s = nullptr;
    if (offset >= 0) {
        for (int i = k; i < k + 2; ++i) {
            columns[i].type = RDS_LNG;
            columns[i].size = 4;
            columns[i].depth = 1;
            columns[i].offset = static_cast<uint16_t>(offset);
            offset += 4;
        }
        s = rds_create(RDS_FIXED | RDS_INDEXED, 0, offset, offset, static_cast<int16_t>(k + 2),
                       columns.data());
    }
    if (s == nullptr) return nullptr;
    std::vector<int16_t> keys(static_cast<size_t>(k) + 1);
    // Key entries count columns from 1 because 0 ends the list, while the group functions count
    // from 0: a two-part key gives keys 1, 2, 0 and counters in columns 2 and 3.
    for (int i = 0; i < k; ++i) keys[i] = static_cast<int16_t>(i + 1);
    keys[k] = 0;
    QpRdsGroupFunc funcs[2] = {{static_cast<int16_t>(k), RDS_FUNC_REFCNTD},
                               {static_cast<int16_t>(k + 1), RDS_FUNC_REFCNTU}};
    const QpRdsGroupSpec spec = {keys.data(), 2, funcs};
    // The group spec is set only once the key list is accepted; if either fails, the
    // half-configured store is freed, not returned.
    const bool ok = rds_set_key_list(s, keys.data()) == 0 && rds_set_group_spec(s, &spec) == 0;
    if (!ok) {
        rds_free(s);
        return nullptr;
    }
    return s;
}
