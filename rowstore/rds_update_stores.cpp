// The stores of the database client's update buffer: its entries in a reduced store of the
// table's rows, its pending reference-counter changes in a store keyed by the table's key 1.
// Fills in the client's c_update_stores when the library is loaded.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_reference.h"
#include "dbclient/c_row_scratch.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_update_stores.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_mem.h"
#include "rowstore/qp_rds.h"
#include "rowstore/rds_hooks.h"
#include "rowstore/rds_table_stores.h"
#include "rowstore/rds_update_stores.h"
#include "zdb_errno.h"

static_assert(C_UPDATE_MAX_ROW == RDS_MAX_ROW);

namespace {

// "SQL: File IO error": a search store whose spill file cannot be opened, written or read.
constexpr int kStoreFileError = 311;

// One moved column: from the record's offset to the store row's offset.
struct ColumnMove {
    uint16_t from, size, to, room;
};
// The buffer's row description: the moves, ended by size 0.
struct RowDescription {
    int32_t count;
    ColumnMove moves[1];
};

int open_rows(c_update_buffer *ub, const dd_table *table) {
    if (ub->rows != nullptr) return 0;
    QpRdsColumnMap *map = nullptr;
    QpRds *rows = rds_create_for_table(table, &map);
    if (rows == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    int32_t n = 0;
    while (map[n].column != nullptr) ++n;
    auto *desc = static_cast<RowDescription *>(
        al_alloc(static_cast<int32_t>(sizeof(RowDescription) + sizeof(ColumnMove) * n),
                 AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (desc == nullptr) {
        rds_free(rows);
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    desc->count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (map[i].store_column < 0) continue;
        const QpRdsColumn &c = rows->columns[map[i].store_column];
        desc->moves[desc->count++] = {map[i].column->offset, map[i].column->size, c.offset,
                                      static_cast<uint16_t>(c.size * c.depth)};
    }
    al_free(ub->row_description);
    ub->row_description = desc;
    ub->rows = rows;
    return 0;
}

int32_t entry_count(const c_update_buffer *ub) {
    return ub != nullptr && ub->rows != nullptr ? ub->rows->tot_entry : 0;
}

int32_t counter_count(const c_update_buffer *ub) {
    return ub != nullptr && ub->search != nullptr ? ub->search->tot_entry : 0;
}

int64_t entry_bytes(const c_update_buffer *ub) {
    return ub->rows->row_size + 8;
}

int64_t batch_bytes(const c_update_buffer *ub) {
    if (ub == nullptr || ub->rows == nullptr) return 0;
    int64_t total = ub->rows->tot;
    if (ub->search != nullptr) total += int64_t{ub->search->tot_entry} * entry_bytes(ub);
    return total;
}

// The search store's row of a record: the key-1 columns, then the delete and the update counter
// of the record (0 for a table without the counter column). False with zdb_errno.
bool search_row(const QpRds *search, const dd_table *table, const unsigned char *record,
                std::vector<unsigned char> *out) {
    dd_column **parts = primary_key_columns(nullptr, table);
    if (parts == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return false;
    }
    out->assign(static_cast<size_t>(search->row_size), 0);
    const int k = search->column_count - 2;
    for (int i = 0; i < k && parts[i] != nullptr; ++i) {
        const QpRdsColumn &c = search->columns[i];
        const size_t room = static_cast<size_t>(c.size) * c.depth;
        std::memcpy(out->data() + c.offset, record + parts[i]->offset,
                    parts[i]->size < room ? parts[i]->size : room);
    }
    al_free(parts);
    const dd_column *counters[2] = {table->refcnt_delete_column, table->refcnt_update_column};
    for (int i = 0; i < 2; ++i)
        if (counters[i] != nullptr && counters[i]->size >= 4)
            al_put_be32(out->data() + search->columns[k + i].offset,
                        al_get_be32(record + counters[i]->offset));
    return true;
}

int add_entry(c_session *session, c_update_buffer *ub, const unsigned char *entry) {
    QpRds *rows = ub->rows;
    RowScratch stored(static_cast<size_t>(rows->row_size));
    if (session->update_sequence <= 0) session->update_sequence = 1;
    al_put_be32(stored.data(), static_cast<uint32_t>(session->update_sequence++));
    std::memcpy(stored.data() + 4, entry, UPD_HEADER_SIZE);
    const auto *desc = static_cast<const RowDescription *>(ub->row_description);
    const unsigned char *record = entry + UPD_HEADER_SIZE;
    for (int32_t i = 0; i < desc->count; ++i) {
        const ColumnMove &m = desc->moves[i];
        std::memcpy(stored.data() + m.to, record + m.from, m.size < m.room ? m.size : m.room);
    }
    for (int16_t c = 0; c < rows->column_count; ++c) {
        rows->columns[c].state = static_cast<uint8_t>((rows->columns[c].state & ~0x46) | 0x01);
    }
    if (rds_add_row(rows, stored.data()) < 0) {
        if (zdb_errno == 0) zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    return 0;
}

void current_entry(const c_update_buffer *ub, const dd_table *table, uint32_t kind, uint32_t word,
                   unsigned char *entry) {
    std::vector<unsigned char> current(static_cast<size_t>(ub->rows->row_size), 0);
    rds_copy_current(ub->rows, current.data());
    std::memset(entry, 0, UPD_HEADER_SIZE + static_cast<size_t>(table->real_length));
    al_put_be32(entry, kind);
    al_put_be32(entry + 4, word);
    unsigned char *record = entry + UPD_HEADER_SIZE;
    const auto *desc = static_cast<const RowDescription *>(ub->row_description);
    for (int32_t i = 0; i < desc->count; ++i) {
        const ColumnMove &m = desc->moves[i];
        std::memcpy(record + m.from, current.data() + m.to, m.size < m.room ? m.size : m.room);
    }
}

// Adds the kind-5 entry of a search-store row: the key columns and the counters of that row, the
// other bytes those of the row store's current row. 0 or -1.
int add_counter_entry(c_session *session, c_update_buffer *ub, const dd_table *table,
                      const unsigned char *found) {
    const QpRds *search = ub->search;
    std::vector<unsigned char> entry(UPD_HEADER_SIZE + static_cast<size_t>(table->real_length));
    current_entry(ub, table, UPD_REFCNT, 0, entry.data());
    unsigned char *record = entry.data() + UPD_HEADER_SIZE;
    dd_column **parts = primary_key_columns(nullptr, table);
    if (parts == nullptr) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    const int k = search->column_count - 2;
    for (int i = 0; i < k && parts[i] != nullptr; ++i) {
        const QpRdsColumn &c = search->columns[i];
        const size_t room = static_cast<size_t>(c.size) * c.depth;
        std::memcpy(record + parts[i]->offset, found + c.offset,
                    parts[i]->size < room ? parts[i]->size : room);
    }
    al_free(parts);
    const dd_column *counters[2] = {table->refcnt_delete_column, table->refcnt_update_column};
    for (int i = 0; i < 2; ++i)
        if (counters[i] != nullptr && counters[i]->size >= 4)
            al_put_be32(record + counters[i]->offset,
                        static_cast<uint32_t>(rds_get_long(&search->columns[k + i], found)));
    return add_entry(session, ub, entry.data());
}

// Moves the search-store row just found (at the store's position) into the row store as a
// kind-5 entry and deletes it from the search store. 0, or -1 with zdb_errno.
int add_search_rows(c_session *session, c_update_buffer *ub, const dd_table *table,
                    const unsigned char *found) {
    const int32_t position = ub->search->position;
    if (add_counter_entry(session, ub, table, found) != 0 ||
        rds_delete_at(ub->search, position) != 0) {
        if (zdb_errno == 0) zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    return 0;
}

int take_counter(c_session *session, c_update_buffer *ub, const dd_table *table,
                 const unsigned char *record) {
    if (ub->search == nullptr || ub->search->tot_entry == 0) return 0;
    std::vector<unsigned char> key;
    if (!search_row(ub->search, table, record, &key)) return -1;
    std::vector<unsigned char> found(static_cast<size_t>(ub->search->stored_row_size));
    const int r = rds_find(ub->search, key.data(), ub->search->key_list, found.data());
    if (r < 0) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    if (r == 1 && add_search_rows(session, ub, table, found.data()) != 0) return -1;
    return 0;
}

int merge_counter(c_update_buffer *ub, const dd_table *table, const unsigned char *record,
                  int merge) {
    if (ub->search == nullptr) {
        ub->search = rds_create_for_key(table);
        if (ub->search == nullptr) {
            zdb_errno = E_ZDB_MEMORY;
            return -1;
        }
    }
    std::vector<unsigned char> counter_row;
    if (!search_row(ub->search, table, record, &counter_row)) return -1;
    // A merge that reports an overflow (a counter that leaves its column's range) failed the
    // counter change: the reference-counter error. Any other failure keeps the number it set;
    // without one, a failure with a message of its own is one of the store's file (its spill
    // file cannot be opened, written or read: 311), a silent one could not grow the store.
    const int32_t overflows = rds_overflow_reports;
    const int32_t reported = rds_error_reports;
    const int saved_errno = zdb_errno;
    zdb_errno = 0;
    if (rds_merge_row(ub->search, counter_row.data(), merge) != 0) {
        if (rds_overflow_reports != overflows)
            zdb_errno = E_ZDB_REF_COUNTER;
        else if (zdb_errno == 0)
            zdb_errno = rds_error_reports != reported ? kStoreFileError : E_ZDB_MEMORY;
        return -1;
    }
    zdb_errno = saved_errno;
    return 0;
}

int move_counters(c_session *session, c_update_buffer *ub, const dd_table *table) {
    if (ub->search == nullptr || ub->search->tot_entry == 0) return 0;
    std::vector<unsigned char> found(static_cast<size_t>(ub->search->stored_row_size));
    rds_rewind(ub->search);
    int r = 0;
    while ((r = rds_fetch_next(ub->search, found.data())) == 0)
        if (add_counter_entry(session, ub, table, found.data()) != 0) return -1;
    rds_reset(ub->search, 1);
    if (r < 0) {
        zdb_errno = E_ZDB_MEMORY;
        return -1;
    }
    return 0;
}

int send_entries(c_update_buffer *ub, al_stream *stream, int dump) {
    if (dump) rds_dump(ub->rows);
    return rds_send(stream, ub->rows) != 0 ? -1 : 0;
}

void reset_entries(c_update_buffer *ub) {
    if (ub->rows != nullptr) rds_reset(ub->rows, 1);
}

void reset_counters(c_update_buffer *ub) {
    if (ub->search != nullptr) rds_reset(ub->search, 1);
}

void free_stores(c_update_buffer *ub) {
    if (ub->rows != nullptr) rds_free(ub->rows);
    if (ub->search != nullptr) rds_free(ub->search);
    ub->rows = nullptr;
    ub->search = nullptr;
    al_free(ub->row_description);
    ub->row_description = nullptr;
}

int32_t column_width(const dd_column *column) {
    QpRdsColumn d{};
    return rds_column_desc_from_dd(&d, column, 0, 0);
}

// The update buffer's stores, filled in when the library is loaded.
const bool g_installed = [] {
    c_update_stores =
        CUpdateStores{open_rows,    entry_count,   counter_count,  batch_bytes,   entry_bytes,
                      add_entry,    current_entry, take_counter,   merge_counter, move_counters,
                      send_entries, reset_entries, reset_counters, free_stores,   column_width};
    return true;
}();

}  // namespace

int rds_update_stores_installed(void) {
    return g_installed ? 1 : 0;
}
