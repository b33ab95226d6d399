// Update batches (EXE_UPDATE): the entries of each table arrive as a row store in its transfer
// form, delta-encoded rows whose columns are the entry's sequence number, kind and row flags (each
// a 4-byte integer) followed by the table's stored columns in the order of its dictionary. The
// driver rebuilds that layout from the dictionary it holds, decodes the rows with its own reader
// (every length and column number checked against the bytes there) and applies the entries to
// the table's SQLite table.
//
// The entries, by kind:
//   1      insert the row;
//   2, 6   delete the row of the before image's key 1: the stored row must still equal the
//          before image;
//   3      the new image of an update, directly followed by its before image (4 or 7): the
//          stored row must still equal the before image; a pair flagged 0x20000 (a check whether
//          the row changed) only compares and writes nothing;
//   5      reference counters of the row of key 1: each counter column carries 0 (leave it), an
//          even 2c (add c) or an odd 2a + 1 (set a); with nothing to change, the row must exist;
//   9, 10  clear or drop the table (the row-flags word carries the table command's argument);
//   11     write the multi-language columns of the row into the stored row of its key.
// A row whose delete counter ("Refcntd") is not 0 is not deleted (nor its table cleared or
// dropped) while a referrer counts on it, and its key 1 not changed while its update counter
// ("Refcntu") is not 0 and a referrer counts on that (the table's reference flags say which).
// Row flag 0x200000 hands the work towards the table's parents to the driver (checks of new
// referencing values, counters); kinds 6, 7, 9 and 10 hand it the cascades and nullifies of the
// children, and row flag 0x100000 the checks of rule-4 children (driver_references.h). An entry
// with such work is applied whole or not at all.
// The stored row equals a before image when a read of it gives the before image's bytes (NULL
// columns read as zeros or blanks, a REAL as the column's float or double, texts padded with
// blanks), so that every row that can be read can be written back.
// Row flags 0x10, 0x4 and 0x40 make a duplicate key, a missing row and a changed row pass without
// effect (on inserts, deletes and updates).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// Why an entry failed, for the detail error of the reply: a DRV_DETAIL_ code, and a text naming
// the entry.
struct UpdateDetail {
    int32_t code = 0;
    std::string text;
    bool message = false;  // the text is a reference failure's message, sent as it is
};

// What the reference work of a batch reaches beyond the batch's tables.
struct BatchTables {
    // The dictionary of a table at a logical company; null when the driver lacks it.
    std::function<const DdTable *(const std::string &name, uint16_t company)> dictionary;
    // The physical company of a table's logical company into *physical: "" or why not.
    std::function<std::string(const std::string &name, uint16_t logical, uint16_t *physical)>
        physical;
    // The dictionaries the work needed and the driver lacks, by name and company, in the order
    // met: the driver asks the client for them.
    std::vector<std::pair<std::string, uint16_t>> wanted;
    // The rows the reference work wrote in tables beyond its entries' own (children it deleted
    // or changed, parents whose counters it moved), by table and logical company, in the order
    // written; an entry undone takes its rows out again.
    struct Written {
        std::string name;
        uint16_t company;
        uint32_t rows;
    };
    std::vector<Written> written;
};

// The prepared statements of the tables a session writes, kept from one batch to the next while
// the table's dictionary stays the same (they belong to the session's connection and must go
// before it).
class UpdateWriters {
  public:
    UpdateWriters();
    ~UpdateWriters();
    UpdateWriters(UpdateWriters &&) noexcept;
    UpdateWriters &operator=(UpdateWriters &&) noexcept;
    // Drops every kept statement.
    void clear();

    struct Kept;
    // The kept writer of the table at the physical company for the dictionary's generation, made
    // when missing or older; null with *reply (DRV_REPLY_NO_TABLE when the table does not exist,
    // DRV_REPLY_BAD_ROWS for a layout the row store cannot carry, DRV_REPLY_STORE) and *problem.
    Kept *kept(Store &store, Connection &db, const DdTable &dictionary, uint64_t generation,
               uint16_t physical, int *reply, std::string *problem);

  private:
    std::map<std::pair<std::string, uint16_t>, std::unique_ptr<Kept>> kept_;
};

// Applies the entries of one table, in their order, on `db` (a connection to `store`'s file) (the
// caller holds a transaction open) to the table of `dictionary` at the physical company. The
// statements are taken from `writers` (kept there for the table, the physical company and the
// dictionary's `generation`, a number that changes whenever the dictionary does). The reference
// work reaches other tables through `tables`.
//
// DRV_REPLY_OK when every entry was applied (or passed by its row flags).
// DRV_REPLY_UPDATE_FAILED with *detail for the first entry that cannot be applied; the entries
// before it are applied, it and the ones after it are not.
// DRV_REPLY_BAD_ROWS when the rows cannot be read against the dictionary (a length or column
// number beyond the bytes or the layout, a row count that does not match, an entry of no known
// kind, an update without its before image); DRV_REPLY_NOT_SERVED for a column state other than a
// value, an entry by key on a table without key 1, or reference work the driver cannot do;
// DRV_REPLY_NO_TABLE (also for entries after the table's drop); DRV_REPLY_STORE when SQLite
// fails; DRV_REPLY_NO_DD when the reference work needs dictionaries the driver lacks (listed in
// tables->wanted). Entries applied before such a failure are not undone: the caller rolls back.
// *problem says why for every reply but DRV_REPLY_OK.
int apply_table_updates(Store &store, Connection &db, const DdTable &dictionary,
                        uint64_t generation, uint16_t physical, const UpdateTable &rows,
                        UpdateWriters *writers, BatchTables *tables, UpdateDetail *detail,
                        std::string *problem);

}  // namespace driver
