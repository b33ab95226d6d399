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
// Kinds 6, 7, 9 and 10 hand the reference work to the driver; this driver does none, so such an
// entry is refused when the work would have something to do (children reached by a cascade,
// nullify or checked rule, parents' counters to change).
// The stored row equals a before image when a read of it gives the before image's bytes (NULL
// columns read as zeros or blanks, a REAL as the column's float or double, texts padded with
// blanks), so that every row that can be read can be written back.
// Row flags 0x10, 0x4 and 0x40 make a duplicate key, a missing row and a changed row pass without
// effect (on inserts, deletes and updates).
#pragma once

#include <cstdint>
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

  private:
    friend int apply_table_updates(Store &, Connection &, const DdTable &, uint64_t, uint16_t,
                                   const UpdateTable &, UpdateWriters *, UpdateDetail *,
                                   std::string *);
    struct Kept;
    std::map<std::pair<std::string, uint16_t>, std::unique_ptr<Kept>> kept_;
};

// Applies the entries of one table, in their order, on `db` (a connection to `store`'s file) (the
// caller holds a transaction open) to the table of `dictionary` at the physical company. The
// statements are taken from `writers` (kept there for the table, the physical company and the
// dictionary's `generation`, a number that changes whenever the dictionary does).
//
// DRV_REPLY_OK when every entry was applied (or passed by its row flags).
// DRV_REPLY_UPDATE_FAILED with *detail for the first entry that cannot be applied; the entries
// before it are applied, it and the ones after it are not.
// DRV_REPLY_BAD_ROWS when the rows cannot be read against the dictionary (a length or column
// number beyond the bytes or the layout, a row count that does not match, an entry of no known
// kind, an update without its before image); DRV_REPLY_NOT_SERVED for a column state other than a
// value, an entry by key on a table without key 1, or reference work the driver does not do;
// DRV_REPLY_NO_TABLE (also for entries after the table's drop); DRV_REPLY_STORE when SQLite
// fails. Entries applied before such a failure are not undone: the caller rolls back.
// *problem says why for every reply but DRV_REPLY_OK.
int apply_table_updates(Store &store, Connection &db, const DdTable &dictionary,
                        uint64_t generation, uint16_t physical, const UpdateTable &rows,
                        UpdateWriters *writers, UpdateDetail *detail, std::string *problem);

}  // namespace driver
