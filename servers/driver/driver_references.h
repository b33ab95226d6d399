// The reference work the client hands to the driver with an update entry: row flag 0x200000
// (every parent of the table is on this driver) asks for the parents' side, entry kinds 6, 7, 9
// and 10 for the children's side, row flag 0x100000 also for the checks of rule-4 children.
//
// Towards the parents (the table's own references): before an insert, or an update that changes
// a referencing column, the parent row of the new value must exist (detail 606, "Reference does
// not exist: <from>-><to> [<key>]"), unless the reference never checks (check mode 3) or checks
// only filled values (mode 2) and the value is empty; after the write the parent rows' counters
// move for references with a restricted rule: +1 on the new parent, -1 on the old one (a missing
// parent passes a decrease). Inactive references (flag 0x100) count only with row flag 0x10000.
//
// Towards the children (the references of other tables to this one, with a delete or update rule
// of cascade, nullify or checked): before a delete or a change of key 1, a rule-4 child row that
// refers to the row refuses it (detail 605, "There are still references for this table
// (<from>-><to> ; <key>)"); after it, cascade deletes the child rows (or gives them the new key)
// and nullify gives their referencing columns blanks and zeros. Each child write does the whole
// reference work of its own table, the reference being processed aside; a nullify on a key change
// lowers the parent's delete counter by the child rows it took from a counted reference.
//
// The tables reached are written in the session's transaction; an entry whose work fails is
// undone whole by the caller (a savepoint around it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_update.h"

namespace driver {

// Column types of the row store, as a decoded row holds them.
enum StoreType : uint8_t { kChr = 1, kSht, kLng, kFlt, kDbl, kStr, kVstr, kRaw, kVraw };

// One SQLite column: an element of a stored column, at its offset in a decoded row.
struct Slot {
    std::string name;
    uint8_t type;
    uint16_t size;
    uint32_t offset;
    uint16_t element = 0;     // its place in an array column (0: the first, or not an array)
    uint8_t column_type = 0;  // the dictionary type of its column
};

// Whether two decoded rows hold the same bytes in `slots`.
bool same_values(const std::vector<const Slot *> &slots, const unsigned char *a,
                 const unsigned char *b);

// Whether a failed write's detail passes by `pass`, the row flags that forgive a failure: 0x10 a
// duplicate, 0x4 no row, 0x40 a row changed since it was read.
bool passes(const UpdateDetail &detail, uint32_t pass);

// A table as the reference work reads and writes it. The row operations answer DRV_REPLY_OK,
// DRV_REPLY_UPDATE_FAILED with *detail, or DRV_REPLY_STORE with *problem.
class ReferencedTable {
  public:
    virtual ~ReferencedTable() = default;
    virtual const DdTable &dictionary() const = 0;
    // The bytes of a decoded row of the table.
    virtual uint32_t row_size() const = 0;
    // The slots of a column named without its table (a combined column as its leaves, in order);
    // none when the table has no such column.
    virtual std::vector<const Slot *> column_slots(const std::string &name) const = 0;
    virtual const std::vector<const Slot *> &key_slots() const = 0;
    // A decoded row of blanks (texts) and zeros (everything else).
    virtual std::vector<unsigned char> empty_row() const = 0;

    virtual int insert(const unsigned char *row, UpdateDetail *detail, std::string *problem) = 0;
    virtual int erase(const unsigned char *before, UpdateDetail *detail, std::string *problem) = 0;
    virtual int update(const unsigned char *after, const unsigned char *before,
                       UpdateDetail *detail, std::string *problem) = 0;
    // Applies the counters `row` carries at the counter slots (0 leaves one, 2c adds c) to the
    // row of its key 1; detail 111 when there is none.
    virtual int change_counters(const unsigned char *row, UpdateDetail *detail,
                                std::string *problem) = 0;
    // Writes the counter changes into `row` (the encoding change_counters takes); a change of a
    // counter the table does not keep is dropped. False when nothing is left to change.
    virtual bool put_counters(unsigned char *row, int32_t delete_change,
                              int32_t update_change) const = 0;
    // 1 when a row of the key 1 of `row` exists, 0 when not, -1 with *problem.
    virtual int key_exists(const unsigned char *row, std::string *problem) = 0;
    // The stored rows whose `slots` hold the values `row` holds there, as decoded rows appended
    // to *images (row_size() bytes each), at most `limit` of them. DRV_REPLY_OK or
    // DRV_REPLY_STORE.
    virtual int rows_where(const std::vector<const Slot *> &slots, const unsigned char *row,
                           size_t limit, std::vector<unsigned char> *images,
                           std::string *problem) = 0;
    // The first stored row after the row numbered *position (0 before the first), into `image`;
    // *position becomes its number. 1, 0 after the last, -1 with *problem.
    virtual int row_after(int64_t *position, unsigned char *image, std::string *problem) = 0;
};

struct ReferenceTarget;

// The tables the work reaches, by name (as the references write it) and logical company.
class ReferenceTables {
  public:
    virtual ~ReferenceTables() = default;
    // The table at the logical company, with its physical company in *physical. Null with *reply:
    // DRV_REPLY_NO_DD when the driver lacks its dictionary (the caller asks the client for it),
    // DRV_REPLY_NO_TABLE when the table does not exist there, else the failure with *problem.
    virtual ReferencedTable *table(const std::string &name, uint16_t logical, uint16_t *physical,
                                   int *reply, std::string *problem) = 0;
    // The dictionary of the table at the logical company; null with DRV_REPLY_NO_DD in *reply
    // when the driver lacks it (noted as wanted).
    virtual const DdTable *dictionary(const std::string &name, uint16_t logical, int *reply,
                                      std::string *problem) = 0;
    // The work wrote a row of a table it reached (a child's delete or change, a parent's
    // counters); the entry's own table is not reported.
    virtual void wrote(const ReferenceTarget &table) = 0;
};

// What an entry asks of the reference work.
enum ReferenceScope : unsigned {
    kParentWork = 0x1,   // parent checks and counters
    kChildChecks = 0x2,  // rule-4 children refuse a delete or key change
    kChildWork = 0x4,    // cascades and nullifies
};

// The table an entry writes: the table, its logical and physical company.
struct ReferenceTarget {
    ReferencedTable *table;
    uint16_t logical;
    uint16_t physical;
};

// Runs one entry's write with its reference work. `row_flags` are the entry's (0x10000 lets
// inactive references count); `pass` the detail codes of the write itself that pass without
// effect (and without reference work): bits 0x10 duplicate, 0x4 no row, 0x40 changed row, as the
// row flags give them. Each answers DRV_REPLY_OK, DRV_REPLY_UPDATE_FAILED with *detail (its text
// the message of a reference failure, else what failed), DRV_REPLY_NO_DD (a dictionary is
// missing), DRV_REPLY_STORE or DRV_REPLY_NOT_SERVED with *problem. Nothing is undone here.
class ReferenceWork {
  public:
    ReferenceWork(ReferenceTables &tables, uint32_t row_flags, uint32_t pass)
        : tables_(tables), flags_(row_flags), pass_(pass) {}

    int insert(const ReferenceTarget &t, const unsigned char *row, unsigned scope,
               UpdateDetail *detail, std::string *problem);
    int erase(const ReferenceTarget &t, const unsigned char *before, unsigned scope,
              UpdateDetail *detail, std::string *problem);
    int update(const ReferenceTarget &t, const unsigned char *after, const unsigned char *before,
               unsigned scope, UpdateDetail *detail, std::string *problem);
    // Deletes every row of the table with its reference work (before the table is cleared or
    // dropped).
    int erase_all(const ReferenceTarget &t, unsigned scope, UpdateDetail *detail,
                  std::string *problem);

  private:
    struct Level;
    // Whether deleting a row of the table with this scope has any reference work to do.
    bool has_delete_work(const DdTable &table, unsigned scope) const;
    int erase_at(const Level &at, const unsigned char *before, UpdateDetail *detail,
                 std::string *problem);
    int update_at(const Level &at, const unsigned char *after, const unsigned char *before,
                  UpdateDetail *detail, std::string *problem);
    int followed(const Level &at, const DdReference &r, const unsigned char *row,
                 const unsigned char *other, std::vector<const Slot *> *from,
                 std::string *problem) const;
    int check_parents(const Level &at, const unsigned char *after, const unsigned char *before,
                      UpdateDetail *detail, std::string *problem);
    int count_parents(const Level &at, const unsigned char *row, int delta,
                      const unsigned char *other, UpdateDetail *detail, std::string *problem);
    int visit_children(const Level &at, const unsigned char *before, const unsigned char *after,
                       bool key_change, bool checks, UpdateDetail *detail, std::string *problem);
    // Whether the failed write of the entry's own row passes by its row flags (a write the work
    // reaches never does): its detail is cleared, and no reference work follows.
    bool passed(int reply, UpdateDetail *detail) const;
    bool active(uint16_t reference_flags) const;
    int child_of(const Level &at, const DdReference &a, Level *down, const DdReference **reference,
                 std::string *problem);
    int parent_of(const Level &at, const DdReference &r, ReferenceTarget *parent,
                  std::vector<unsigned char> *row, const unsigned char *values,
                  const std::vector<const Slot *> &from, UpdateDetail *detail,
                  std::string *problem);

    ReferenceTables &tables_;
    uint32_t flags_;
    uint32_t pass_;
    unsigned depth_ = 0;
};

}  // namespace driver
