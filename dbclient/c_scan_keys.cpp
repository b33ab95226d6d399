// Key values of scans.
#include "dbclient/c_scan_keys.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_cursor.h"
#include "dbclient/c_sql_statements.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "text/tss_string.h"
#include "zdb_api.h"
#include "zdb_numbers.h"

namespace {

const char *const kSource = "c_scan_keys";

// The text layer's ultimate character that fills a text column with its lowest value.
constexpr int kLowestSingleByte = 6;
constexpr int kLowestMultibyte = 4;

constexpr int32_t kHighestDay = 3652059;  // 31 December 9999

int key_failure() {
    Log_mesg(kSource, __LINE__, "Key desc", 0, "Get key desription failed");
    zdb_errno = E_ZDB_ILLEGAL_STATE;
    return -1;
}

// Packs the key's values of `row` into `buffer` of `room` bytes; false when they do not fit.
bool save_key(const dd_key *key, const unsigned char *row, unsigned char *buffer, int room) {
    if (key_size(key->parts) > room) return false;
    pack_key(key, row, buffer);
    return true;
}

}  // namespace

int set_column_extreme(const dd_column *column, unsigned char *row, int highest) {
    const int depth = column->depth > 0 ? column->depth : 1;
    const int element = column->size / depth;
    for (int i = 0; i < depth; ++i) {
        unsigned char *p = row + column->offset + i * element;
        switch (column->type) {
            case DD_TYPE_BYTE:
            case DD_TYPE_ENUM:
                // Bytes compare unsigned: 0xFF is the highest.
                p[0] = highest ? 0xFF : 0x00;
                break;
            case DD_TYPE_SHORT:
                al_put_be16(p, highest ? 0x7FFF : 0x8000);
                break;
            case DD_TYPE_LONG:
            case DD_TYPE_TEXTNUM:
            case DD_TYPE_V:
            case DD_TYPE_SET:
                al_put_be32(p, highest ? 0x7FFFFFFFu : 0x80000000u);
                break;
            case DD_TYPE_FLOAT:
                float_in(highest ? HUGE_VAL : -HUGE_VAL, p);
                break;
            case DD_TYPE_DOUBLE:
                double_in(highest ? HUGE_VAL : -HUGE_VAL, p);
                break;
            case DD_TYPE_RAW:
                // Raw bytes compare unsigned, byte by byte.
                std::memset(p, highest ? 0xFF : 0x00, static_cast<size_t>(element));
                break;
            case DD_TYPE_DATE:
                al_put_be32(p, highest ? static_cast<uint32_t>(kHighestDay) : 0);
                break;
            case DD_TYPE_UTC:
                al_put_be32(p, highest ? 0x7FFFFFFFu : 0);
                break;
            case DD_TYPE_STRING:
            case DD_TYPE_MBSTRING:
                // The drivers compare texts byte by byte: no character of either form lies above
                // a 0xFF byte.
                if (highest)
                    std::memset(p, 0xFF, static_cast<size_t>(element));
                else
                    TssStringSetUltim(
                        column->type == DD_TYPE_STRING ? kLowestSingleByte : kLowestMultibyte, p,
                        element);
                break;
            default:
                Log_mesg(kSource, __LINE__, "Illegal type", 0,
                         "Illegal column type %d specified for %s", column->type,
                         column->full_name);
                zdb_errno = E_ZDB_ILLEGAL_STATE;
                return -1;
        }
    }
    return 0;
}

int scan_key_transfer(c_company_cursor *cc, int mode, unsigned char *row) {
    c_company_record *record = cc->record;
    c_scan_state *scan = record->scan;
    const dd_table *table = cc->attachment->key->table;
    const dd_key *key = find_table_key(table, record->key_number);
    if (key == nullptr || scan == nullptr) return key_failure();
    const dd_key *first = key->duplicates ? find_table_key(table, 1) : nullptr;
    if (key->duplicates && first == nullptr && (mode == C_KEYS_SAVE || mode == C_KEYS_RESTORE))
        return key_failure();
    switch (mode) {
        case C_KEYS_SAVE:
            if (!save_key(key, row, scan->keys[0], scan->key_length) ||
                (first != nullptr && !save_key(first, row, scan->keys[1], scan->key_length))) {
                zdb_errno = E_ZDB_ILLEGAL_STATE;
                return -1;
            }
            return 0;
        case C_KEYS_RESTORE:
            unpack_columns(row, scan->keys[0], key->parts);
            if (first != nullptr) unpack_columns(row, scan->keys[1], first->parts);
            put_dlock_in_row(table, row, scan->dlock_id);
            return 0;
        case C_KEYS_LOWEST:
        case C_KEYS_HIGHEST: {
            std::vector<dd_column *> columns(static_cast<size_t>(table->column_count) + 1);
            key_part_columns(columns.data(), key->parts);
            for (size_t i = 0; columns[i] != nullptr; ++i)
                if (set_column_extreme(columns[i], row, mode == C_KEYS_HIGHEST) != 0) return -1;
            return 0;
        }
        default:
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
    }
}

int bind_key_values(SQLClassicHandle *statement, int first, dd_column *const *columns,
                    unsigned char *row) {
    int number = first - 1;
    for (size_t i = 0; columns[i] != nullptr; ++i) {
        const dd_column *c = columns[i];
        unsigned char *p = row + c->offset;
        char name[16];
        std::snprintf(name, sizeof name, "%d", ++number);
        const DdTypeInfo &info = dd_type_info(c->type);
        int rc = 0;
        if (info.whole_number()) {
            int32_t v = dd_whole_number_at(p, info.width);
            rc = c_sql.bind_input(statement, name, DD_TYPE_LONG, 4, &v);
        } else if (info.kind == DdValueKind::real) {
            double v = dd_real_at(p, info.width);
            rc = c_sql.bind_input(statement, name, DD_TYPE_DOUBLE, 8, &v);
        } else if (info.kind == DdValueKind::text || info.kind == DdValueKind::raw) {
            char *text = reinterpret_cast<char *>(p);
            rc = c_sql.bind_input(statement, name, DD_TYPE_STRING, c->size, &text);
        } else {
            Log_mesg(kSource, __LINE__, "Illegal type", 0, "Unimplemented type %d in ssts_bind",
                     c->type);
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
        }
        if (rc != 0) return -1;
    }
    return number;
}
