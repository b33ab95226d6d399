// Update batches (EXE_UPDATE): the entries of each table arrive as a row store in its transfer
// form, delta-encoded rows whose columns are the entry's sequence number, kind and row flags (each
// a 4-byte integer) followed by the table's stored columns in the order of its dictionary. The
// driver rebuilds that layout from the dictionary it holds, decodes the rows with its own reader
// (every length and column number checked against the bytes there) and applies the entries to
// the table's SQLite table.
//
// Entries served: insert (kind 1), delete by the key 1 of the before image (kind 2), and update
// (kind 3, the new image, followed by kind 4, the before image): the stored row must still equal
// the before image. Row flags 0x10, 0x4 and 0x40 make a duplicate key, a missing row and a changed
// row pass without effect. Other kinds are not served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_store.h"

namespace driver {

// One table of a batch as it came: its name as sent (trailing blanks removed), its logical
// company, and its row store: the number of rows and their encoded bytes.
struct UpdateTable {
    std::string name;
    uint16_t company = 0;
    uint32_t rows = 0;
    std::string bytes;
};

// Why an entry failed, for the detail error of the reply: DRV_DETAIL_DUPLICATE,
// DRV_DETAIL_NO_ROW or DRV_DETAIL_CHANGED, and a text naming the entry.
struct UpdateDetail {
    int32_t code = 0;
    std::string text;
};

// Applies the entries of one table, in their order, on `db` (a connection to `store`'s file) (the
// caller holds a transaction open) to the table of `dictionary` at the physical company.
//
// DRV_REPLY_OK when every entry was applied (or passed by its row flags).
// DRV_REPLY_UPDATE_FAILED with *detail for the first entry that cannot be applied; the entries
// before it are applied, it and the ones after it are not.
// DRV_REPLY_BAD_ROWS when the rows cannot be read against the dictionary (a length or column
// number beyond the bytes or the layout, a row count that does not match, an update without its
// before image); DRV_REPLY_NOT_SERVED for an entry kind or column state the driver does not
// serve, or a delete or update on a table without key 1; DRV_REPLY_NO_TABLE; DRV_REPLY_STORE
// when SQLite fails. Entries applied before such a failure are not undone: the caller rolls back.
// *problem says why for every reply but DRV_REPLY_OK.
int apply_table_updates(Store &store, Connection &db, const DdTable &dictionary, uint16_t physical,
                        const UpdateTable &rows, UpdateDetail *detail, std::string *problem);

}  // namespace driver
