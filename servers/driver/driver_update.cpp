#include "servers/driver/driver_update.h"

#include <sqlite3.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_column_types.h"
#include "servers/driver/driver_identifier.h"
#include "servers/driver/driver_references.h"
#include "servers/driver/driver_sql_functions.h"

namespace driver {

namespace {

// Entry kinds and the row flags that let an entry's failure pass.
constexpr uint32_t kInsert = 1, kDelete = 2, kUpdateNew = 3, kUpdateOld = 4, kCounters = 5,
                   kDeleteRefs = 6, kUpdateOldRefs = 7, kClearTable = 9, kDropTable = 10,
                   kRepair = 11;
constexpr uint32_t kPassNoRow = 0x4, kPassDuplicate = 0x10, kPassChanged = 0x40;
// The failures of its write that an entry of the kind lets its row flags forgive.
constexpr uint32_t forgivable(uint32_t kind) {
    switch (kind) {
        case kInsert:
            return kPassDuplicate;
        case kDelete:
        case kDeleteRefs:
            return kPassNoRow | kPassChanged;
        case kUpdateOld:
        case kUpdateOldRefs:
            return kPassDuplicate | kPassNoRow | kPassChanged;
        default:
            return 0;
    }
}
// Row flag of an update pair that only asks whether the row changed since it was read.
constexpr uint32_t kCompareOnly = 0x20000;
// Row flags: every parent of the table is on this driver (it does the parents' reference work);
// so is every child (it checks the rule-4 children).
constexpr uint32_t kParentsHere = 0x200000, kChildrenHere = 0x100000;

// Dictionary bits: a multi-language column; the table's reference flags (a referrer counts on the
// update counter, on the delete counter); the reference flags of a reference.
constexpr uint16_t kDictMultibyte = 0x200;
constexpr uint16_t kCountedOnUpdate = 0x1, kCountedOnDelete = 0x2;
constexpr unsigned kHeaderColumns = 3;  // sequence, kind, row flags

// Entry flag bits of an encoded column.
constexpr uint8_t kValue = 0x01, kLast = 0x10, kStateMask = 0x47;

struct StoreColumn {
    uint8_t type = 0;
    uint16_t size = 0;  // of one element
    uint16_t depth = 1;
    uint32_t offset = 0;  // in the decoded row
    uint32_t width() const { return uint32_t{size} * depth; }
};

// The store's layout of a table's update entries: the three header columns, then one column per
// stored column of the dictionary, typed as the client's store types them. "" or why not.
std::string store_layout(const DdTable &t, std::vector<StoreColumn> *out, uint32_t *row_size) {
    uint32_t offset = 0;
    out->clear();
    for (unsigned i = 0; i < kHeaderColumns; ++i) {
        out->push_back({kLng, 4, 1, offset});
        offset += 4;
    }
    for (const DdColumn &c : t.columns) {
        StoreColumn s;
        s.depth = c.depth >= 2 ? c.depth : 1;
        const bool multibyte = (c.flags & kDictMultibyte) != 0;
        const unsigned element = c.size / s.depth;
        const unsigned length = multibyte && element > 0 ? element - 1 : element;
        const DictTypeInfo &info = dict_type_info(c.type);
        switch (info.kind) {
            case ValueKind::integer:
            case ValueKind::date:
            case ValueKind::timestamp:
                s.type = info.width == 1 ? kChr : info.width == 2 ? kSht : kLng;
                s.size = static_cast<uint16_t>(info.width);
                break;
            case ValueKind::real:
                s.type = info.width == 4 ? kFlt : kDbl;
                s.size = static_cast<uint16_t>(info.width);
                break;
            case ValueKind::text:
                s.type = s.depth == 1 && !multibyte && length >= 9 ? kVstr : kStr;
                s.size = static_cast<uint16_t>(element);
                break;
            case ValueKind::bytes:
                s.type = s.depth == 1 && length > 8 ? kVraw : kRaw;
                s.size = static_cast<uint16_t>(element);
                break;
            case ValueKind::none:
                return "column " + c.name + " has type " + std::to_string(c.type) +
                       ", which the row store does not carry";
        }
        if (s.size == 0) return "column " + c.name + " has no bytes";
        s.offset = offset;
        offset += s.width();
        out->push_back(s);
    }
    *row_size = offset;
    return "";
}

// Reads the encoded rows of a store one after another into a decoded row; each row starts from
// the previous one's bytes. Nothing is read beyond the bytes given.
class RowReader {
  public:
    RowReader(const std::vector<StoreColumn> &columns, uint32_t row_size, const UpdateTable &t)
        : columns_(columns),
          bytes_(reinterpret_cast<const unsigned char *>(t.bytes.data())),
          size_(t.bytes.size()),
          rows_(t.rows),
          row_(row_size, 0),
          states_(columns.size(), 0),
          seen_(columns.size(), false),
          unseen_(columns.size()),
          without_value_(columns.size()) {}

    // 1 with the next row in row(), 0 after the last one, -1 with *problem when the bytes cannot
    // be read against the layout, -2 with *problem for a column state other than a value.
    int next(std::string *problem) {
        if (pos_ == size_ || (read_ == rows_ && at_zero())) {
            if (read_ != rows_) return fail(problem, "the rows end before the row count");
            return 0;
        }
        uint32_t number = 0;
        if (!u32(&number)) return fail(problem, "a row number is cut off");
        if (number != read_ + 1)
            return fail(problem, "row " + std::to_string(read_ + 1) + " carries number " +
                                     std::to_string(number));
        if (read_ == rows_) return fail(problem, "more rows than the row count");
        unsigned previous = 0;
        for (;;) {
            uint16_t column = 0;
            uint8_t flags = 0;
            if (!u16(&column) || !u8(&flags)) return fail(problem, "a column entry is cut off");
            if (column == 0 || column > columns_.size() || column <= previous)
                return fail(problem, "column number " + std::to_string(column) + " out of order");
            previous = column;
            const StoreColumn &c = columns_[column - 1];
            unsigned char *at = row_.data() + c.offset;
            if (flags & kValue) {
                uint32_t length = c.width();
                if (c.type == kVstr || c.type == kVraw) {
                    uint16_t n = 0;
                    if (!u16(&n)) return fail(problem, "a value length is cut off");
                    if (n > c.width())
                        return fail(problem, "a value of " + std::to_string(n) +
                                                 " bytes for a column of " +
                                                 std::to_string(c.width()));
                    length = n;
                }
                if (size_ - pos_ < length) return fail(problem, "a value is cut off");
                copy_value(at, bytes_ + pos_, length);
                if (length < c.width())
                    std::memset(at + length, c.type == kVstr ? ' ' : 0, c.width() - length);
                pos_ += length;
                set_state(column - 1, kValue);
            } else if (flags & kStateMask) {
                set_state(column - 1, flags & kStateMask);
            } else if (read_ == 0) {
                // An entry without value or state keeps the previous row's: the first has none.
                return fail(problem, "an empty column entry in the first row");
            }
            if (flags & kLast) break;
        }
        ++read_;
        if (unseen_ != 0 || without_value_ != 0) {
            // The first column that was never given or holds no value decides.
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (!seen_[i])
                    return fail(problem, "the first row lacks column " + std::to_string(i + 1));
                if (states_[i] != kValue) {
                    *problem = "column " + std::to_string(i + 1) + " holds no value";
                    return -2;
                }
            }
        }
        return 1;
    }
    const unsigned char *row() const { return row_.data(); }
    uint32_t number() const { return read_; }

  private:
    // Column i (from 0) now has `state`; keeps the counts of columns never given and of columns
    // without a value.
    void set_state(size_t i, uint8_t state) {
        if (!seen_[i]) {
            seen_[i] = true;
            --unseen_;
        }
        if (states_[i] == kValue && state != kValue) ++without_value_;
        if (states_[i] != kValue && state == kValue) --without_value_;
        states_[i] = state;
    }
    // The bytes of a value: the widths of numbers copied inline, as most values are numbers.
    static void copy_value(unsigned char *to, const unsigned char *from, uint32_t length) {
        switch (length) {
            case 1:
                *to = *from;
                return;
            case 2:
                std::memcpy(to, from, 2);
                return;
            case 4:
                std::memcpy(to, from, 4);
                return;
            case 8:
                std::memcpy(to, from, 8);
                return;
            default:
                std::memcpy(to, from, length);
        }
    }
    bool at_zero() const {
        return size_ - pos_ >= 4 && std::memcmp(bytes_ + pos_, "\0\0\0\0", 4) == 0;
    }
    int fail(std::string *problem, const std::string &why) {
        *problem = why;
        return -1;
    }
    bool u8(uint8_t *v) {
        if (size_ - pos_ < 1) return false;
        *v = bytes_[pos_++];
        return true;
    }
    bool u16(uint16_t *v) {
        if (size_ - pos_ < 2) return false;
        *v = static_cast<uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t *v) {
        if (size_ - pos_ < 4) return false;
        *v = (uint32_t{bytes_[pos_]} << 24) | (uint32_t{bytes_[pos_ + 1]} << 16) |
             (uint32_t{bytes_[pos_ + 2]} << 8) | bytes_[pos_ + 3];
        pos_ += 4;
        return true;
    }

    const std::vector<StoreColumn> &columns_;
    const unsigned char *bytes_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t rows_;
    uint32_t read_ = 0;
    std::vector<unsigned char> row_;
    std::vector<uint8_t> states_;
    std::vector<bool> seen_;
    size_t unseen_;         // columns no entry has given yet
    size_t without_value_;  // columns whose state is not a value
};

uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Binds the value of a slot of a decoded row as parameter `index`: integers as integers, floating
// values as reals, texts without their trailing blanks, raw bytes without their trailing zeros.
int bind(sqlite3_stmt *st, int index, const Slot &s, const unsigned char *row) {
    const unsigned char *p = row + s.offset;
    switch (s.type) {
        case kChr:
            return sqlite3_bind_int(st, index, p[0]);
        case kSht:
            return sqlite3_bind_int(st, index, static_cast<int16_t>((p[0] << 8) | p[1]));
        case kLng:
            return sqlite3_bind_int(st, index, static_cast<int32_t>(be32(p)));
        case kFlt: {
            uint32_t bits = 0;
            for (int i = 3; i >= 0; --i) bits = (bits << 8) | p[i];
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return sqlite3_bind_double(st, index, f);
        }
        case kDbl: {
            uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return sqlite3_bind_double(st, index, d);
        }
        case kStr:
        case kVstr: {
            int n = s.size;
            while (n > 0 && p[n - 1] == ' ') --n;
            return sqlite3_bind_text(st, index, reinterpret_cast<const char *>(p), n,
                                     SQLITE_STATIC);
        }
        default: {
            int n = s.size;
            while (n > 0 && p[n - 1] == 0) --n;
            return sqlite3_bind_blob(st, index, p, n, SQLITE_STATIC);
        }
    }
}

// The stored value of result column `index` as the bytes of a slot, in the representation a read
// of the row gives (the inverse of bind): integers cut to the slot's width, floating values as
// the slot's IEEE type in little-endian order, texts padded with blanks and raw bytes with zeros
// (cut to the slot's width); NULL as zeros (blanks for texts).
void encode(sqlite3_stmt *st, int index, const Slot &s, unsigned char *row) {
    unsigned char *p = row + s.offset;
    const bool text = s.type == kStr || s.type == kVstr;
    std::memset(p, text ? ' ' : 0, s.size);
    if (sqlite3_column_type(st, index) == SQLITE_NULL) return;
    switch (s.type) {
        case kChr:
        case kSht:
        case kLng: {
            const auto v = static_cast<uint64_t>(sqlite3_column_int64(st, index));
            const unsigned width = s.type == kChr ? 1 : s.type == kSht ? 2 : 4;
            for (unsigned i = 0; i < width && i < s.size; ++i)
                p[width - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
            return;
        }
        case kFlt: {
            const float f = static_cast<float>(sqlite3_column_double(st, index));
            uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            for (unsigned i = 0; i < 4 && i < s.size; ++i)
                p[i] = static_cast<unsigned char>(bits >> (8 * i));
            return;
        }
        case kDbl: {
            const double d = sqlite3_column_double(st, index);
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            for (unsigned i = 0; i < 8 && i < s.size; ++i)
                p[i] = static_cast<unsigned char>(bits >> (8 * i));
            return;
        }
        default: {
            const void *v = text ? static_cast<const void *>(sqlite3_column_text(st, index))
                                 : sqlite3_column_blob(st, index);
            const auto n = static_cast<size_t>(sqlite3_column_bytes(st, index));
            if (v != nullptr) std::memcpy(p, v, n < s.size ? n : s.size);
            return;
        }
    }
}

// A prepared statement; finalized when the object goes.
class Statement {
  public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    // "" or SQLite's message.
    std::string prepare(sqlite3 *db, const std::string &sql) {
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) ==
            SQLITE_OK)
            return "";
        return sqlite3_errmsg(db);
    }
    // Binds the slots' values of `row` from parameter `first` on; false when SQLite refuses.
    bool bind_row(const std::vector<const Slot *> &slots, const unsigned char *row, int first) {
        sqlite3_reset(st_);
        for (size_t i = 0; i < slots.size(); ++i)
            if (bind(st_, first + static_cast<int>(i), *slots[i], row) != SQLITE_OK) return false;
        return true;
    }
    sqlite3_stmt *get() const { return st_; }

  private:
    sqlite3_stmt *st_ = nullptr;
};

// Resets a statement when the scope ends, so that no statement stays busy on the table.
class Reset {
  public:
    explicit Reset(const Statement &st) : st_(st.get()) {}
    ~Reset() { sqlite3_reset(st_); }
    Reset(const Reset &) = delete;
    Reset &operator=(const Reset &) = delete;

  private:
    sqlite3_stmt *st_;
};

bool names_equal(const std::string &a, const char *b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// A reference counter value as the entry carries it applied to the stored one: 0 leaves it, an
// even value 2c adds the change c, an odd value 2a + 1 sets the absolute value a.
int64_t counted(int64_t stored, int32_t carried) {
    if (carried == 0) return stored;
    if (carried & 1) return (int64_t{carried} - 1) / 2;
    return stored + carried / 2;
}

// The statements of one table, prepared at the table's first batch and kept while its dictionary
// stays the same.
class TableWriter : public ReferencedTable {
  public:
    TableWriter(Connection &db, const DdTable &t, const std::string &name,
                const std::vector<StoreColumn> &columns, uint32_t row_size)
        : db_(db.handle()), table_(t), name_(name), row_size_(row_size) {
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const StoreColumn &c = columns[kHeaderColumns + i];
            const std::vector<std::string> names = Store::column_names(t.columns[i]);
            first_.push_back(slots_.size());
            for (size_t e = 0; e < names.size(); ++e)
                slots_.push_back({names[e], c.type, c.size,
                                  c.offset + static_cast<uint32_t>(e) * c.size,
                                  static_cast<uint16_t>(e), t.columns[i].type});
        }
        first_.push_back(slots_.size());
        for (const Slot &s : slots_) all_.push_back(&s);
        // The slots of key 1, in the key's order.
        for (const DdKey &k : t.keys) {
            if (k.number != 1) continue;
            for (uint16_t part : k.parts) add_column(part, &key_);
        }
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const DdColumn &c = t.columns[i];
            if (c.flags & kDictMultibyte) add_column(i, &languages_);
            const bool counter =
                columns[kHeaderColumns + i].type == kLng && first_[i + 1] - first_[i] == 1;
            if (counter && names_equal(c.name, "refcntd")) delete_counter_ = &slots_[first_[i]];
            if (counter && names_equal(c.name, "refcntu")) update_counter_ = &slots_[first_[i]];
        }
        for (const Slot *slot : all_)
            if (slot != delete_counter_ && slot != update_counter_) content_.push_back(slot);
    }

    // Prepares the statements; DRV_REPLY_OK or DRV_REPLY_STORE with *problem.
    int prepare(std::string *problem) {
        std::string columns, values, key_eq, set;
        for (size_t i = 0; i < all_.size(); ++i) {
            std::string p(1, '?');  // appended: `"?" + text` warns of an overlapping copy
            p += std::to_string(i + 1);
            const std::string c = sql_identifier(all_[i]->name);
            columns += (i > 0 ? ", " : "") + c;
            values += (i > 0 ? ", " : "") + p;
            set += (i > 0 ? ", " : "") + c + " = " + p;
        }
        // Texts compare as the key's index orders them, so that the index serves the lookup.
        for (size_t i = 0; i < key_.size(); ++i) {
            const bool text = key_[i]->type == kStr || key_[i]->type == kVstr;
            key_eq += (i > 0 ? " AND " : "") + sql_identifier(key_[i]->name) +
                      (text ? " COLLATE TSS" : "") + " = ?" + std::to_string(i + 1);
        }
        const std::string t = sql_identifier(name_);
        const std::string d =
            delete_counter_ != nullptr ? sql_identifier(delete_counter_->name) : "0";
        const std::string u =
            update_counter_ != nullptr ? sql_identifier(update_counter_->name) : "0";
        *problem =
            insert_.prepare(db_, "INSERT INTO " + t + "(" + columns + ") VALUES(" + values + ")");
        if (problem->empty()) prepare_group(t, columns);
        if (problem->empty() && !key_.empty()) {
            *problem = delete_.prepare(db_, "DELETE FROM " + t + " WHERE rowid = ?1");
            // The stored row of a key: its rowid, its counters, then every column.
            if (problem->empty())
                *problem = find_key_.prepare(db_, "SELECT rowid, " + d + ", " + u + ", " + columns +
                                                      " FROM " + t + " WHERE " + key_eq);
            if (problem->empty())
                *problem = update_.prepare(db_, "UPDATE " + t + " SET " + set + " WHERE rowid = ?" +
                                                    std::to_string(all_.size() + 1));
            // The counters the table has: ?1 the delete counter, ?2 the update counter.
            std::string counters;
            if (delete_counter_ != nullptr) counters = d + " = ?1";
            if (update_counter_ != nullptr)
                counters += (counters.empty() ? "" : ", ") + u + " = ?2";
            if (problem->empty() && !counters.empty())
                *problem = counters_.prepare(
                    db_, "UPDATE " + t + " SET " + counters + " WHERE rowid = ?3");
            std::string repair;
            for (size_t i = 0; i < languages_.size(); ++i)
                repair += (i > 0 ? ", " : "") + sql_identifier(languages_[i]->name) + " = ?" +
                          std::to_string(i + 1);
            if (problem->empty() && !languages_.empty())
                *problem =
                    repair_.prepare(db_, "UPDATE " + t + " SET " + repair + " WHERE rowid = ?" +
                                             std::to_string(languages_.size() + 1));
        }
        if (problem->empty() && delete_counter_ != nullptr)
            *problem =
                referenced_.prepare(db_, "SELECT 1 FROM " + t + " WHERE " + d + " <> 0 LIMIT 1");
        return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
    }
    bool has_key() const { return !key_.empty(); }

    // The entry operations: DRV_REPLY_OK, DRV_REPLY_UPDATE_FAILED with *detail, DRV_REPLY_STORE
    // with *problem.
    int insert(const unsigned char *row, UpdateDetail *detail, std::string *problem) override {
        if (!insert_.bind_row(all_, row, 1)) return store_failed(problem);
        Reset reset(insert_);
        const TextOrderScope order;  // the keys' indexes compare texts all through the step
        const int rc = sqlite3_step(insert_.get());
        if (rc == SQLITE_DONE) return DRV_REPLY_OK;
        if (is_duplicate(rc)) return failed(detail, DRV_DETAIL_DUPLICATE, "duplicate key");
        return store_failed(problem);
    }
    // Inserts are kept back and written together (write_kept): the entry's decoded row (copied),
    // its number and its row flags.
    void keep_insert(const unsigned char *row, uint32_t number, uint32_t flags) {
        kept_rows_.insert(kept_rows_.end(), row, row + row_size_);
        kept_entries_.push_back({number, flags});
    }
    // Whether a group's worth of inserts is kept.
    bool kept_full() const { return kept_entries_.size() >= group_rows_; }
    void drop_kept() {
        kept_rows_.clear();
        kept_entries_.clear();
    }
    // Writes the kept inserts in their order as insert() would one after another, and keeps
    // none: a whole group in one statement, else (a smaller number, or from the row where a
    // duplicate key stopped a group) one by one. An entry whose duplicate key its row flags pass
    // is left out. DRV_REPLY_OK, or the failure of the first entry that cannot be written, its
    // detail and *problem naming the entry and `table` as apply_table_updates does (the entries
    // after it are not written). A group that fails otherwise fails with DRV_REPLY_STORE naming
    // its entries, some of them perhaps written: the caller rolls the batch back.
    int write_kept(const std::string &table, UpdateDetail *detail, std::string *problem) {
        const size_t n = kept_entries_.size();
        size_t done = 0;
        if (n > 1 && n == group_rows_) {
            const int rc = insert_group();
            if (rc == SQLITE_DONE) {
                drop_kept();
                return DRV_REPLY_OK;
            }
            if (!is_duplicate(rc)) {
                // A failure of the store (which may have ended the transaction): which rows
                // were written is not known, and the caller gives the batch up.
                *problem = "entries " + std::to_string(kept_entries_.front().number) + " to " +
                           std::to_string(kept_entries_.back().number) +
                           " (kind 1): " + sqlite3_errmsg(db_);
                drop_kept();
                return DRV_REPLY_STORE;
            }
            // A duplicate key stopped the group: the rows before it are written, the one with
            // the duplicate and the rest go one by one.
            done = std::min(static_cast<size_t>(sqlite3_changes(db_)), n);
        }
        int reply = DRV_REPLY_OK;
        for (; done < n && reply == DRV_REPLY_OK; ++done) {
            const KeptInsert &e = kept_entries_[done];
            reply = insert(kept_rows_.data() + done * row_size_, detail, problem);
            if (reply == DRV_REPLY_OK) continue;
            const std::string entry = "entry " + std::to_string(e.number) + " (kind 1)";
            if (reply == DRV_REPLY_UPDATE_FAILED && detail->code == DRV_DETAIL_DUPLICATE &&
                (e.flags & kPassDuplicate)) {
                *detail = UpdateDetail{};
                reply = DRV_REPLY_OK;
            } else if (reply == DRV_REPLY_UPDATE_FAILED) {
                detail->text = entry + " of " + table + ": " + detail->text;
                *problem = detail->text;
            } else {
                *problem = entry + ": " + *problem;
            }
        }
        drop_kept();
        return reply;
    }
    // Deletes the stored row of the before image's key unless a referrer counts on its delete
    // counter and the counter is not 0, when it still equals the before image (in the
    // representation a read gives, the reference counters aside, which the references change).
    int erase(const unsigned char *before, UpdateDetail *detail, std::string *problem) override {
        Stored stored;
        stored_image_.assign(row_size_, 0);
        const int found = find_key(before, &stored, problem, stored_image_.data());
        if (found < 0) return DRV_REPLY_STORE;
        if (found == 0) return failed(detail, DRV_DETAIL_NO_ROW, "no row of the key");
        if ((table_.reference_flags & kCountedOnDelete) && delete_counter_ != nullptr &&
            stored.delete_counter != 0)
            return failed(detail, DRV_DETAIL_REFERENCED,
                          "the row is still referenced (delete counter " +
                              std::to_string(stored.delete_counter) + ")");
        if (!same_values(content_, stored_image_.data(), before))
            return failed(detail, DRV_DETAIL_CHANGED, "the row changed since it was read");
        if (sqlite3_bind_int64(delete_.get(), 1, stored.rowid) != SQLITE_OK)
            return store_failed(problem);
        Reset reset(delete_);
        if (sqlite3_step(delete_.get()) != SQLITE_DONE) return store_failed(problem);
        return DRV_REPLY_OK;
    }
    // Only compares: DRV_REPLY_OK when the stored row of the before image's key equals it (the
    // reference counters aside), else the failure of a changed (or missing) row. Nothing is
    // written.
    int compare(const unsigned char *before, UpdateDetail *detail, std::string *problem) {
        Stored stored;
        return find_unchanged(before, content_, &stored, detail, problem);
    }
    // Replaces the stored row that equals the before image by the new image; a key change is
    // refused while a referrer counts on the row's update counter and the counter is not 0.
    int update(const unsigned char *after, const unsigned char *before, UpdateDetail *detail,
               std::string *problem) override {
        Stored stored;
        const int found = find_unchanged(before, all_, &stored, detail, problem);
        if (found != DRV_REPLY_OK) return found;
        // The before image is the stored row: its counter is the stored one.
        if ((table_.reference_flags & kCountedOnUpdate) && update_counter_ != nullptr &&
            !same_values(key_, after, before) && stored.update_counter != 0)
            return failed(detail, DRV_DETAIL_REFERENCED,
                          "the key is still referenced (update counter " +
                              std::to_string(stored.update_counter) + ")");
        if (!update_.bind_row(all_, after, 1) ||
            sqlite3_bind_int64(update_.get(), static_cast<int>(all_.size()) + 1, stored.rowid) !=
                SQLITE_OK)
            return store_failed(problem);
        Reset reset(update_);
        const int rc = sqlite3_step(update_.get());
        if (rc == SQLITE_DONE) return DRV_REPLY_OK;
        if (is_duplicate(rc)) return failed(detail, DRV_DETAIL_DUPLICATE, "duplicate key");
        return store_failed(problem);
    }
    // Applies the reference counters the entry carries to the row of its key; an entry that
    // carries none (or a table without counters) only asks that the row exists.
    int change_counters(const unsigned char *row, UpdateDetail *detail,
                        std::string *problem) override {
        Stored stored;
        const int found = find_key(row, &stored, problem);
        if (found < 0) return DRV_REPLY_STORE;
        if (found == 0) return failed(detail, DRV_DETAIL_NO_ROW, "no row of the key");
        const auto carried = [row](const Slot *s) {
            return s != nullptr ? static_cast<int32_t>(be32(row + s->offset)) : 0;
        };
        const int64_t d = counted(stored.delete_counter, carried(delete_counter_));
        const int64_t u = counted(stored.update_counter, carried(update_counter_));
        if (d == stored.delete_counter && u == stored.update_counter) return DRV_REPLY_OK;
        // A counter changes only in a column the table has: the statement is there.
        if (d < INT32_MIN || d > INT32_MAX || u < INT32_MIN || u > INT32_MAX)
            return failed(detail, DRV_DETAIL_COUNTER, "a reference counter leaves its range");
        sqlite3_stmt *st = counters_.get();
        sqlite3_reset(st);
        Reset reset(counters_);
        if (sqlite3_bind_int64(st, 1, d) != SQLITE_OK ||
            sqlite3_bind_int64(st, 2, u) != SQLITE_OK ||
            sqlite3_bind_int64(st, 3, stored.rowid) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE)
            return store_failed(problem);
        return DRV_REPLY_OK;
    }
    // Whether a counter entry only lowers counters: no counter it carries is set or raised, and
    // one is lowered. Lowering the counters of a row that is gone is no error.
    bool lowers_only(const unsigned char *row) const {
        bool lowers = false;
        for (const Slot *s : {delete_counter_, update_counter_}) {
            if (s == nullptr) continue;
            const auto carried = static_cast<int32_t>(be32(row + s->offset));
            if (carried > 0 || (carried & 1) != 0) return false;
            lowers = lowers || carried < 0;
        }
        return lowers;
    }
    // Writes the multi-language columns of the row into the stored row of its key.
    int repair(const unsigned char *row, UpdateDetail *detail, std::string *problem) {
        Stored stored;
        const int found = find_key(row, &stored, problem);
        if (found < 0) return DRV_REPLY_STORE;
        if (found == 0) return failed(detail, DRV_DETAIL_NO_ROW, "no row of the key");
        if (languages_.empty()) return DRV_REPLY_OK;
        if (!repair_.bind_row(languages_, row, 1) ||
            sqlite3_bind_int64(repair_.get(), static_cast<int>(languages_.size()) + 1,
                               stored.rowid) != SQLITE_OK)
            return store_failed(problem);
        Reset reset(repair_);
        if (sqlite3_step(repair_.get()) != SQLITE_DONE) return store_failed(problem);
        return DRV_REPLY_OK;
    }
    // Before the table is cleared or dropped: refused while a referrer counts on the delete
    // counter of one of its rows.
    int may_empty(UpdateDetail *detail, std::string *problem) {
        if (!(table_.reference_flags & kCountedOnDelete) || delete_counter_ == nullptr)
            return DRV_REPLY_OK;
        sqlite3_reset(referenced_.get());
        Reset reset(referenced_);
        const int rc = sqlite3_step(referenced_.get());
        if (rc == SQLITE_ROW)
            return failed(detail, DRV_DETAIL_REFERENCED, "rows of the table are still referenced");
        return rc == SQLITE_DONE ? DRV_REPLY_OK : store_failed(problem);
    }

    // The table as the reference work reads and writes it.
    const DdTable &dictionary() const override { return table_; }
    uint32_t row_size() const override { return row_size_; }
    const std::vector<const Slot *> &key_slots() const override { return key_; }
    std::vector<unsigned char> empty_row() const override {
        std::vector<unsigned char> row(row_size_, 0);
        for (const Slot *s : all_)
            if (s->type == kStr || s->type == kVstr)
                std::memset(row.data() + s->offset, ' ', s->size);
        return row;
    }
    std::vector<const Slot *> column_slots(const std::string &name) const override {
        std::vector<const Slot *> out;
        for (size_t i = 0; i < table_.columns.size(); ++i)
            if (names_equal(table_.columns[i].name, name.c_str())) add_column(i, &out);
        for (const DdCombined &c : table_.combined)
            if (names_equal(c.name, name.c_str()))
                for (uint16_t leaf : c.leaves) add_column(leaf, &out);
        return out;
    }
    bool put_counters(unsigned char *row, int32_t delete_change,
                      int32_t update_change) const override {
        if ((delete_change == 0 || delete_counter_ == nullptr) &&
            (update_change == 0 || update_counter_ == nullptr))
            return false;
        // The entry's encoding: 2c adds c.
        const auto put = [row](const Slot *s, int32_t change) {
            if (s == nullptr) return;
            const auto v = static_cast<uint32_t>(change) * 2u;
            unsigned char *p = row + s->offset;
            p[0] = static_cast<unsigned char>(v >> 24);
            p[1] = static_cast<unsigned char>(v >> 16);
            p[2] = static_cast<unsigned char>(v >> 8);
            p[3] = static_cast<unsigned char>(v);
        };
        put(delete_counter_, delete_change);
        put(update_counter_, update_change);
        return true;
    }
    int key_exists(const unsigned char *row, std::string *problem) override {
        Stored stored;
        return find_key(row, &stored, problem);
    }
    int rows_where(const std::vector<const Slot *> &slots, const unsigned char *row, size_t limit,
                   std::vector<unsigned char> *images, std::string *problem) override {
        std::string where;
        for (size_t i = 0; i < slots.size(); ++i) {
            const bool text = slots[i]->type == kStr || slots[i]->type == kVstr;
            where += (i > 0 ? " AND " : "") + sql_identifier(slots[i]->name) +
                     (text ? " COLLATE TSS" : "") + " = ?" + std::to_string(i + 1);
        }
        std::unique_ptr<Statement> &st = where_[where];
        if (st == nullptr) {
            st = std::make_unique<Statement>();
            *problem = st->prepare(db_, "SELECT rowid, " + all_columns() + " FROM " +
                                            sql_identifier(name_) + " WHERE " + where);
            if (!problem->empty()) {
                st.reset();
                return DRV_REPLY_STORE;
            }
        }
        if (!st->bind_row(slots, row, 1)) return store_failed(problem);
        Reset reset(*st);
        int rc = SQLITE_ROW;
        for (size_t n = 0; n < limit && (rc = sqlite3_step(st->get())) == SQLITE_ROW; ++n) {
            const size_t at = images->size();
            images->resize(at + row_size_, 0);
            for (size_t i = 0; i < all_.size(); ++i)
                encode(st->get(), static_cast<int>(i) + 1, *all_[i], images->data() + at);
        }
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? DRV_REPLY_OK : store_failed(problem);
    }
    int row_after(int64_t *position, unsigned char *image, std::string *problem) override {
        if (next_.get() == nullptr) {
            *problem = next_.prepare(db_, "SELECT rowid, " + all_columns() + " FROM " +
                                              sql_identifier(name_) +
                                              " WHERE rowid > ?1 ORDER BY rowid LIMIT 1");
            if (!problem->empty()) return -1;
        }
        sqlite3_reset(next_.get());
        Reset reset(next_);
        if (sqlite3_bind_int64(next_.get(), 1, *position) != SQLITE_OK) {
            *problem = sqlite3_errmsg(db_);
            return -1;
        }
        const int rc = sqlite3_step(next_.get());
        if (rc == SQLITE_DONE) return 0;
        if (rc != SQLITE_ROW) {
            *problem = sqlite3_errmsg(db_);
            return -1;
        }
        *position = sqlite3_column_int64(next_.get(), 0);
        std::memset(image, 0, row_size_);
        for (size_t i = 0; i < all_.size(); ++i)
            encode(next_.get(), static_cast<int>(i) + 1, *all_[i], image);
        return 1;
    }

  private:
    struct Stored {
        sqlite3_int64 rowid = 0;
        int64_t delete_counter = 0, update_counter = 0;
    };
    struct KeptInsert {
        uint32_t number, flags;
    };
    // Rows of a group: a statement's steps open the table and its indexes and seek the key from
    // their roots, which for a row alone costs as much as writing it.
    static constexpr size_t kGroupRows = 32;
    // Prepares the insert of a group of rows, as many as SQLite's limit of parameters allows up
    // to kGroupRows; without it (one row, or a statement SQLite refuses) inserts go one by one.
    // A row that fails stops the statement and leaves the rows before it written (OR FAIL), so
    // SQLite keeps no journal of the statement to undo it.
    void prepare_group(const std::string &table, const std::string &columns) {
        const auto limit =
            static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
        const size_t rows = all_.empty() ? 0 : std::min(kGroupRows, limit / all_.size());
        group_rows_ = 1;
        if (rows < 2) return;
        std::string values;
        for (size_t i = 0; i < rows * all_.size(); ++i)
            values +=
                (i % all_.size() == 0 ? (i == 0 ? "(?" : "), (?") : ", ?") + std::to_string(i + 1);
        if (insert_group_
                .prepare(db_,
                         "INSERT OR FAIL INTO " + table + "(" + columns + ") VALUES" + values + ")")
                .empty())
            group_rows_ = rows;
    }
    // Inserts the kept group of rows with one statement: SQLite's result code, and in
    // sqlite3_changes() the rows written.
    int insert_group() {
        sqlite3_stmt *st = insert_group_.get();
        sqlite3_reset(st);
        const int columns = static_cast<int>(all_.size());
        for (size_t r = 0; r < group_rows_; ++r)
            for (int i = 0; i < columns; ++i)
                if (bind(st, static_cast<int>(r) * columns + i + 1, *all_[i],
                         kept_rows_.data() + r * row_size_) != SQLITE_OK)
                    return sqlite3_errcode(db_);
        Reset reset(insert_group_);
        const TextOrderScope order;
        return sqlite3_step(st);
    }
    // The stored row of the key of `row`: 1 found, 0 not found, -1 with *problem. With `image`,
    // the stored columns are written into it at their slots, as a read of the row gives them.
    int find_key(const unsigned char *row, Stored *out, std::string *problem,
                 unsigned char *image = nullptr) {
        if (!find_key_.bind_row(key_, row, 1)) {
            *problem = sqlite3_errmsg(db_);
            return -1;
        }
        Reset reset(find_key_);
        sqlite3_stmt *st = find_key_.get();
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return 0;
        if (rc != SQLITE_ROW) {
            *problem = sqlite3_errmsg(db_);
            return -1;
        }
        out->rowid = sqlite3_column_int64(st, 0);
        out->delete_counter = sqlite3_column_int64(st, 1);
        out->update_counter = sqlite3_column_int64(st, 2);
        if (image != nullptr)
            for (size_t i = 0; i < all_.size(); ++i)
                encode(st, static_cast<int>(i) + 3, *all_[i], image);
        return 1;
    }
    // The stored row of the before image's key when it equals the before image over `slots`:
    // DRV_REPLY_OK, else DRV_REPLY_UPDATE_FAILED (no row of the key, or a row changed since it was
    // read) or DRV_REPLY_STORE.
    int find_unchanged(const unsigned char *before, const std::vector<const Slot *> &slots,
                       Stored *out, UpdateDetail *detail, std::string *problem) {
        stored_image_.assign(row_size_, 0);
        const int found = find_key(before, out, problem, stored_image_.data());
        if (found < 0) return DRV_REPLY_STORE;
        if (found == 0) return failed(detail, DRV_DETAIL_NO_ROW, "no row of the key");
        if (!same_values(slots, stored_image_.data(), before))
            return failed(detail, DRV_DETAIL_CHANGED, "the row changed since it was read");
        return DRV_REPLY_OK;
    }
    void add_column(size_t column, std::vector<const Slot *> *out) const {
        if (column + 1 >= first_.size()) return;
        for (size_t i = first_[column]; i < first_[column + 1]; ++i) out->push_back(&slots_[i]);
    }
    // The stored columns, named in their order, for a select list.
    std::string all_columns() const {
        std::string out;
        for (size_t i = 0; i < all_.size(); ++i)
            out += (i > 0 ? ", " : "") + sql_identifier(all_[i]->name);
        return out;
    }
    bool is_duplicate(int rc) const {
        return rc == SQLITE_CONSTRAINT &&
               (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE ||
                sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    int failed(UpdateDetail *detail, int32_t code, const std::string &why) {
        detail->code = code;
        detail->text = why;
        return DRV_REPLY_UPDATE_FAILED;
    }
    int store_failed(std::string *problem) {
        *problem = sqlite3_errmsg(db_);
        return DRV_REPLY_STORE;
    }

    sqlite3 *db_;
    const DdTable &table_;
    std::string name_;
    std::vector<Slot> slots_;
    std::vector<size_t> first_;  // per dictionary column its first slot, and the end
    std::vector<const Slot *> all_, key_, languages_;
    std::vector<const Slot *> content_;  // all but the reference counters
    const Slot *delete_counter_ = nullptr, *update_counter_ = nullptr;
    uint32_t row_size_;
    std::vector<unsigned char> stored_image_;  // the stored row being compared
    Statement insert_, delete_, find_key_, update_, counters_, repair_, referenced_, next_;
    std::map<std::string, std::unique_ptr<Statement>> where_;  // rows_where's, by condition
    Statement insert_group_;
    size_t group_rows_ = 1;                 // rows insert_group_ takes (1: none)
    std::vector<unsigned char> kept_rows_;  // the inserts kept back: their rows
    std::vector<KeptInsert> kept_entries_;  // and entries
};

}  // namespace

// One kept writer: the layout and statements of a table at a physical company, for the
// dictionary of one generation.
struct UpdateWriters::Kept {
    uint64_t generation = 0;
    std::vector<StoreColumn> columns;
    uint32_t row_size = 0;
    std::unique_ptr<TableWriter> writer;
};

UpdateWriters::UpdateWriters() = default;
UpdateWriters::~UpdateWriters() = default;
UpdateWriters::UpdateWriters(UpdateWriters &&) noexcept = default;
UpdateWriters &UpdateWriters::operator=(UpdateWriters &&) noexcept = default;

void UpdateWriters::clear() {
    kept_.clear();
}

UpdateWriters::Kept *UpdateWriters::kept(Store &store, Connection &db, const DdTable &t,
                                         uint64_t generation, uint16_t physical, int *reply,
                                         std::string *problem) {
    *reply = store.has_table(db, t, physical, problem);
    if (*reply != DRV_REPLY_OK) return nullptr;
    std::unique_ptr<Kept> &kept = kept_[{t.name, physical}];
    if (kept == nullptr || kept->generation != generation) {
        kept = std::make_unique<Kept>();
        *problem = store_layout(t, &kept->columns, &kept->row_size);
        if (!problem->empty()) {
            kept.reset();
            *reply = DRV_REPLY_BAD_ROWS;
            return nullptr;
        }
        kept->writer = std::make_unique<TableWriter>(db, t, Store::table_name(t.name, physical),
                                                     kept->columns, kept->row_size);
        *reply = kept->writer->prepare(problem);
        if (*reply != DRV_REPLY_OK) {
            kept.reset();
            return nullptr;
        }
        kept->generation = generation;
    }
    return kept.get();
}

namespace {

// The tables the reference work of a batch reaches: the kept writers of the tables whose
// dictionaries the driver holds; the dictionaries it lacks are noted as wanted.
class BatchReferenceTables : public ReferenceTables {
  public:
    BatchReferenceTables(Store &store, Connection &db, uint64_t generation, UpdateWriters *writers,
                         BatchTables *tables)
        : store_(store), db_(db), generation_(generation), writers_(writers), tables_(tables) {}

    const DdTable *dictionary(const std::string &name, uint16_t logical, int *reply,
                              std::string *problem) override {
        const DdTable *found = tables_->dictionary(name, logical);
        if (found != nullptr) return found;
        const std::pair<std::string, uint16_t> key{name, logical};
        if (std::find(tables_->wanted.begin(), tables_->wanted.end(), key) == tables_->wanted.end())
            tables_->wanted.push_back(key);
        *problem = "the dictionary of " + name + " is not known";
        *reply = DRV_REPLY_NO_DD;
        return nullptr;
    }
    // The company map and the store are asked once per table and company: the work asks again
    // for every row it reaches.
    ReferencedTable *table(const std::string &name, uint16_t logical, uint16_t *physical,
                           int *reply, std::string *problem) override {
        const std::pair<std::string, uint16_t> key{name, logical};
        if (const auto known = found_.find(key); known != found_.end()) {
            *physical = known->second.physical;
            *reply = known->second.reply;
            *problem = known->second.problem;
            return known->second.table;
        }
        *physical = logical;
        *problem = tables_->physical(name, logical, physical);
        if (!problem->empty()) {
            *reply = DRV_REPLY_STORE;
            return nullptr;
        }
        const DdTable *dictionary = this->dictionary(name, logical, reply, problem);
        if (dictionary == nullptr) return nullptr;
        UpdateWriters::Kept *kept =
            writers_->kept(store_, db_, *dictionary, generation_, *physical, reply, problem);
        ReferencedTable *table = kept != nullptr ? kept->writer.get() : nullptr;
        if (table != nullptr || *reply == DRV_REPLY_NO_TABLE)
            found_[key] = {table, *physical, table != nullptr ? DRV_REPLY_OK : *reply, *problem};
        return table;
    }
    void wrote(const ReferenceTarget &table) override {
        const std::string &name = table.table->dictionary().name;
        std::vector<BatchTables::Written> &written = tables_->written;
        for (auto w = written.rbegin(); w != written.rend() && w.base() - written.begin() > mark_;
             ++w) {
            if (w->name == name && w->company == table.logical) {
                ++w->rows;
                return;
            }
        }
        written.push_back({name, table.logical, 1});
    }
    // Marks where the rows the work of the next entry writes begin; undo_written() takes them
    // out again when the entry is undone.
    void mark_written() { mark_ = static_cast<std::ptrdiff_t>(tables_->written.size()); }
    void undo_written() { tables_->written.resize(static_cast<size_t>(mark_)); }

  private:
    Store &store_;
    Connection &db_;
    uint64_t generation_;
    UpdateWriters *writers_;
    BatchTables *tables_;
    std::ptrdiff_t mark_ = 0;  // the entry's first place in tables_->written
    // What table() found, by name and logical company: a table, or one the store does not keep.
    struct Found {
        ReferencedTable *table;
        uint16_t physical;
        int reply;
        std::string problem;
    };
    std::map<std::pair<std::string, uint16_t>, Found> found_;
};

// Whether an entry of the table asks the driver for reference work: its parents' side (row flag
// 0x200000 and references of its own), the rule-4 checks of its children (0x100000) and the
// cascades (kinds 6, 7, 9 and 10), each where the table has children.
unsigned reference_scope(const DdTable &t, uint32_t kind, uint32_t flags) {
    unsigned scope = 0;
    if (kind == kCounters || kind == kRepair || kind == kUpdateNew) return 0;
    if ((flags & kParentsHere) && !t.references.empty()) scope |= kParentWork;
    if (kind == kInsert || t.actions.empty()) return scope;
    if (flags & kChildrenHere) scope |= kChildChecks;
    if (kind == kDeleteRefs || kind == kUpdateOldRefs || kind == kClearTable || kind == kDropTable)
        scope |= kChildWork;
    return scope;
}

// Applies one entry with its reference work inside a savepoint of its own, so that an entry
// whose work fails leaves nothing behind. `pending_new` is the new image of an update. The
// replies of ReferenceWork; the work passes the write's own failures that the row flags forgive.
int apply_with_references(Connection &db, BatchReferenceTables &reached,
                          const ReferenceTarget &target, uint32_t kind, uint32_t flags,
                          const unsigned char *row, const std::vector<unsigned char> &pending_new,
                          unsigned scope, UpdateDetail *detail, std::string *problem) {
    *problem = db.exec("SAVEPOINT zdb_entry");
    if (!problem->empty()) return DRV_REPLY_STORE;
    reached.mark_written();
    // A clear's or drop's flags word is the table command's argument: its rows are deleted with
    // no row flags, as the client deletes them one by one.
    const bool command = kind == kClearTable || kind == kDropTable;
    ReferenceWork work(reached, command ? 0 : flags, flags & forgivable(kind));
    int reply = DRV_REPLY_OK;
    switch (kind) {
        case kInsert:
            reply = work.insert(target, row, scope, detail, problem);
            break;
        case kDelete:
        case kDeleteRefs:
            reply = work.erase(target, row, scope, detail, problem);
            break;
        case kUpdateOld:
        case kUpdateOldRefs:
            reply = work.update(target, pending_new.data(), row, scope, detail, problem);
            break;
        default: {
            // A clear or drop: refused while a referrer counts on a row, else every row goes
            // with its reference work.
            auto *writer = static_cast<TableWriter *>(target.table);
            reply = writer->may_empty(detail, problem);
            if (reply == DRV_REPLY_OK) reply = work.erase_all(target, scope, detail, problem);
            break;
        }
    }
    std::string ended;
    if (reply != DRV_REPLY_OK) {
        reached.undo_written();
        ended = db.exec("ROLLBACK TO zdb_entry");
    }
    if (ended.empty()) ended = db.exec("RELEASE zdb_entry");
    if (!ended.empty() && reply == DRV_REPLY_OK) {
        *problem = ended;
        return DRV_REPLY_STORE;
    }
    return reply;
}

}  // namespace

int apply_table_updates(Store &store, Connection &db, const DdTable &t, uint64_t generation,
                        uint16_t physical, const UpdateTable &rows, UpdateWriters *writers,
                        BatchTables *tables, UpdateDetail *detail, std::string *problem) {
    int reply = DRV_REPLY_OK;
    UpdateWriters::Kept *kept = writers->kept(store, db, t, generation, physical, &reply, problem);
    if (kept == nullptr) return reply;
    BatchReferenceTables reached(store, db, generation, writers, tables);
    TableWriter &writer = *kept->writer;
    const uint32_t row_size = kept->row_size;

    RowReader reader(kept->columns, row_size, rows);
    std::vector<unsigned char> pending_new;  // the new image of an update, until its before image
    uint32_t pending_number = 0, pending_flags = 0;
    uint32_t dropped = 0;  // the entry that dropped the table
    writer.drop_kept();
    for (;;) {
        const int got = reader.next(problem);
        if (got <= 0) {
            // The inserts kept back come first.
            const std::string why = *problem;
            reply = writer.write_kept(t.name, detail, problem);
            if (reply != DRV_REPLY_OK) return reply;
            *problem = why;
        }
        if (got < 0) return got == -2 ? DRV_REPLY_NOT_SERVED : DRV_REPLY_BAD_ROWS;
        if (got == 0) break;
        const unsigned char *row = reader.row();
        const uint32_t kind = be32(row + 4), flags = be32(row + 8);
        const auto entry = [&reader, kind] {
            return "entry " + std::to_string(reader.number()) + " (kind " + std::to_string(kind) +
                   ")";
        };
        // The failure of the entry, named in its detail or problem (a reference failure's text is
        // the message the program sees, as it is).
        const auto entry_failed = [&](int failure) {
            if (failure == DRV_REPLY_UPDATE_FAILED) {
                if (!detail->message)
                    detail->text = entry() + " of " + t.name + ": " + detail->text;
                *problem = detail->text;
            } else {
                *problem = entry() + ": " + *problem;
            }
            return failure;
        };
        const bool before_image = kind == kUpdateOld || kind == kUpdateOldRefs;
        // An insert without reference work is kept back to be written with the ones after it;
        // any other entry writes the inserts kept before it first.
        if (kind != kInsert || !pending_new.empty() || dropped != 0 ||
            reference_scope(t, kind, flags) != 0) {
            reply = writer.write_kept(t.name, detail, problem);
            if (reply != DRV_REPLY_OK) return reply;
        }
        if (!pending_new.empty() && !before_image) {
            *problem = "entry " + std::to_string(pending_number) +
                       " (update) is not followed by its before image";
            return DRV_REPLY_BAD_ROWS;
        }
        if (kind == 0 || kind == 8 || kind > kRepair) {
            *problem = entry() + " is of no known kind";
            return DRV_REPLY_BAD_ROWS;
        }
        if (dropped != 0) {
            *problem = entry() + ": the table was dropped by entry " + std::to_string(dropped);
            return DRV_REPLY_NO_TABLE;
        }
        const bool by_key = kind == kDelete || kind == kUpdateNew || kind == kCounters ||
                            kind == kDeleteRefs || kind == kRepair;
        if (by_key && !writer.has_key()) {
            *problem = entry() + ": the table has no key 1";
            return DRV_REPLY_NOT_SERVED;
        }
        if (before_image && pending_new.empty()) {
            *problem = entry() + " follows no new image";
            return DRV_REPLY_BAD_ROWS;
        }
        // An update pair flagged as a check only compares the before image with the stored row.
        const bool comparison = before_image && ((flags | pending_flags) & kCompareOnly) != 0;
        const unsigned scope = comparison ? 0 : reference_scope(t, kind, flags);
        if (scope != 0) {
            reply = apply_with_references(db, reached, {&writer, rows.company, physical}, kind,
                                          flags, row, pending_new, scope, detail, problem);
            pending_new.clear();
            pending_flags = 0;
            if (reply == DRV_REPLY_OK && kind == kClearTable)
                reply = store.clear_table(db, t, physical, problem);
            if (reply == DRV_REPLY_OK && kind == kDropTable) {
                reply = store.drop_table(db, t, physical, problem);
                if (reply == DRV_REPLY_OK) dropped = reader.number();
            }
            if (reply != DRV_REPLY_OK) return entry_failed(reply);
            continue;
        }
        switch (kind) {
            case kInsert:
                writer.keep_insert(row, reader.number(), flags);
                if (!writer.kept_full()) continue;
                reply = writer.write_kept(t.name, detail, problem);
                if (reply != DRV_REPLY_OK) return reply;
                continue;
            case kDelete:
            case kDeleteRefs:
                reply = writer.erase(row, detail, problem);
                break;
            case kUpdateNew:
                // The decoded row is overwritten by the next one: keep the new image.
                pending_new.assign(row, row + row_size);
                pending_number = reader.number();
                pending_flags = flags;
                continue;
            case kUpdateOld:
            case kUpdateOldRefs:
                reply = comparison ? writer.compare(row, detail, problem)
                                   : writer.update(pending_new.data(), row, detail, problem);
                pending_new.clear();
                pending_flags = 0;
                break;
            case kCounters:
                reply = writer.change_counters(row, detail, problem);
                // Buffered decreases of a parent row deleted since (its cascade deleted children
                // that counted on it) pass, as a decrease of a missing parent does at once.
                if (reply == DRV_REPLY_UPDATE_FAILED && detail->code == DRV_DETAIL_NO_ROW &&
                    writer.lowers_only(row)) {
                    *detail = UpdateDetail{};
                    reply = DRV_REPLY_OK;
                }
                break;
            case kClearTable:
            case kDropTable:
                // The row-flags word carries the table command's argument, not row flags.
                reply = writer.may_empty(detail, problem);
                if (reply == DRV_REPLY_OK)
                    reply = kind == kClearTable ? store.clear_table(db, t, physical, problem)
                                                : store.drop_table(db, t, physical, problem);
                if (reply == DRV_REPLY_OK && kind == kDropTable) dropped = reader.number();
                break;
            case kRepair:
                reply = writer.repair(row, detail, problem);
                break;
            default:
                break;
        }
        if (reply == DRV_REPLY_UPDATE_FAILED && passes(*detail, flags & forgivable(kind))) {
            *detail = UpdateDetail{};
            reply = DRV_REPLY_OK;
            continue;
        }
        if (reply != DRV_REPLY_OK) return entry_failed(reply);
    }
    if (!pending_new.empty()) {
        *problem = "entry " + std::to_string(pending_number) +
                   " (update) is not followed by its before image";
        return DRV_REPLY_BAD_ROWS;
    }
    problem->clear();
    return DRV_REPLY_OK;
}

}  // namespace driver
