// The values a select item takes from the query rather than from a driver's row.
#include "classic/run/qc_item_value.h"

#include <cstring>

#include "dbclient/qpd_dict.h"
#include "zdb_dd.h"

void qc_compnr_image(const QpcQuery *query, unsigned char *out, int size) {
    if (out == nullptr || size <= 0) return;
    // The cast through int64_t carries the sign of a negative number into the upper bytes.
    const auto company = static_cast<uint64_t>(static_cast<int64_t>(query->company));
    for (int i = 0; i < size; ++i) {
        // For size 2 and company 300 (0x012C) the shifts are 8 and 0, giving 01 2C. A shift of 64
        // or more is undefined in C++, hence the zero.
        const int shift = 8 * (size - 1 - i);
        out[i] = shift < 64 ? static_cast<unsigned char>(company >> shift) : 0;
    }
}

const dd_column *qc_row_compnr_column(const QpcTable *table) {
    if (table == nullptr || table->dd == nullptr) return nullptr;
    const dd_column *column = find_dd_column(table->dd, "_compnr");
    // qc_row_put_compnr writes without a bounds check of its own and relies on this test.
    if (column == nullptr || column->size <= 0 ||
        column->offset + column->size > table->dd->internal_length)
        return nullptr;
    return column;
}

void qc_row_put_compnr(const QpcQuery *query, const dd_column *column, unsigned char *row) {
    if (query == nullptr || column == nullptr || row == nullptr) return;
    qc_compnr_image(query, row + column->offset, column->size);
}
