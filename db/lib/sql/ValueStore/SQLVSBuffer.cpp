/*
 * Holds rows in a hashed, age-ordered cache and moves the oldest to a temporary file when room
 * runs out. Append and Load both get a block from TakeBlock, which may push a changed row through
 * WriteOut; both then fill the block and hand it to LinkBlock. Reads go through FindCached first
 * and fall back to ReadInto. Serialize and Deserialize share rowBytes_ as scratch space, so its
 * contents last until the next row is written or read. endOffset_ is advanced by appended rows and
 * also by rows relocated during WriteOut, so a call that takes a block can move it.
 */
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"

#include <cstring>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_dbres.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"

namespace {

constexpr int kDefaultCacheRows = 71;
constexpr int64_t kHeaderSize = 12;
// Offsets and sizes of variable-mode records must fit the 32-bit header fields.
constexpr int64_t kVariableLimit = INT32_MAX;

// Rounds up to whole bytes: 8 columns give (8 + 7) / 8 = 1 byte, 9 columns give 2. Widening before
// the addition keeps n + 7 from overflowing an int.
int64_t BitmapBytes(int n) {
    return (static_cast<int64_t>(n) + 7) / 8;
}

bool IsText(int type) {
    return type == ZSQL_STRING || type == ZSQL_ML_STRING;
}

// Bytes of one element of a fixed-mode row.
int64_t FixedElementSize(const SQLColumnDescriptor &d) {
    switch (d.GetType()) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            return 4;
        case ZSQL_REAL:
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            return 8;
        case ZSQL_STRING:
        case ZSQL_RAW:
            return d.GetLength();
        case ZSQL_ML_STRING:
            // The 3 extra bytes are the language code, which EncodeElement writes in front of the
            // padded text.
            return static_cast<int64_t>(d.GetLength()) + 3;
        default:
            SQL_INTERNAL_ERROR("Unexpected type: %d", d.GetType());
    }
}

// An element that holds no value of its own (a NULL element of an array, or one never set) is
// written as its type's empty value.
bool HasNoValue(const SQLValueStore &e) {
    return e.IsNull() || e.GetType() == ZSQL_UNDEFINED;
}

// The element `i` of a column value of depth `depth`, or null when the value has none: a value
// that is not an array stands for its first element.
const SQLValueStore *ElementOf(const SQLValueStore &v, int depth, int i) {
    if (depth <= 1) return &v;
    if (v.IsArray()) return i < v.GetCount() ? &v.GetElement(i) : nullptr;
    return i == 0 ? &v : nullptr;
}

bool ColumnIsNull(const SQLValueStore &v, int depth) {
    const SQLValueStore *first = ElementOf(v, depth, 0);
    // An array with no elements makes ElementOf return null and so counts as a NULL column. Later
    // elements are not looked at: a NULL in second place leaves the column non-NULL and is stored
    // as an empty value.
    return first == nullptr || first->IsNull();
}

// Text bytes and length of a STRING or ML STRING element.
int TextLength(const SQLValueStore &e, int type) {
    // Either text type is accepted for either text column, so a STRING value can go into an ML
    // STRING column and the reverse.
    if (!IsText(e.GetType())) SQL_INTERNAL_ERROR("Unexpected type: %d", e.GetType());
    (void)type;
    return e.GetLength();
}

// Bytes of one element in variable mode; `e` null or valueless means the empty value.
int64_t VariableElementSize(const SQLValueStore *e, int type) {
    // These sizes must match what EncodeElement writes in variable mode byte for byte, because
    // rowBytes_ is allocated from their sum. The text "abc" takes 4 + 3 = 7 bytes as STRING and 3
    // + 4 + 3 = 10 as ML STRING.
    bool empty = e == nullptr || HasNoValue(*e);
    switch (type) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            return 4;
        case ZSQL_REAL:
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            return 8;
        case ZSQL_STRING:
            return 4 + (empty ? 0 : TextLength(*e, type));
        case ZSQL_ML_STRING:
            return 7 + (empty ? 0 : TextLength(*e, type));
        case ZSQL_RAW:
            if (!empty && e->GetType() != ZSQL_RAW)
                SQL_INTERNAL_ERROR("Unexpected type: %d", e->GetType());
            return 4 + (empty ? 0 : e->GetLength());
        default:
            SQL_INTERNAL_ERROR("Unexpected type: %d", type);
    }
}

void PutLE64(unsigned char *p, uint64_t u) {
    // Shifting the value out byte by byte gives the same file layout on hosts of either byte
    // order; the value 1 becomes a byte 1 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

uint64_t GetLE64(const unsigned char *p) {
    uint64_t u = 0;
    // The cast has to come before the shift: an unsigned char promotes to int, which cannot be
    // shifted by 32 or more.
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
    return u;
}

// Writes one element at `p` and returns the position behind it.
unsigned char *EncodeElement(unsigned char *p, const SQLValueStore *e, const SQLColumnDescriptor &d,
                             bool fixed) {
    const int type = d.GetType();
    const bool empty = e == nullptr || HasNoValue(*e);
    switch (type) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS: {
            int32_t v = 0;
            if (!empty) {
                int t = e->GetType();
                // The three 4-byte types are interchangeable on input. The value's own type is not
                // stored, so a reloaded element takes the type of its column descriptor.
                if (t != ZSQL_INTEGER && t != ZSQL_DATE && t != ZSQL_INTERVAL_DAYS)
                    SQL_INTERNAL_ERROR("Unexpected type: %d", t);
                v = e->GetInteger();
            }
            al_put_be32(p, static_cast<uint32_t>(v));
            return p + 4;
        }
        case ZSQL_REAL: {
            double v = 0.0;
            if (!empty) {
                // An INTEGER in a REAL column is widened here and comes back from the file as a
                // REAL.
                if (e->GetType() == ZSQL_INTEGER)
                    v = e->GetInteger();
                else if (e->GetType() == ZSQL_REAL)
                    v = e->GetReal();
                else
                    SQL_INTERNAL_ERROR("Unexpected type: %d", e->GetType());
            }
            uint64_t u;
            // Copies the bit pattern of the double, so the number returns exactly as it was
            // stored.
            std::memcpy(&u, &v, sizeof u);
            PutLE64(p, u);
            return p + 8;
        }
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS: {
            int64_t v = 0;
            if (!empty) {
                int t = e->GetType();
                if (t != ZSQL_TIMESTAMP && t != ZSQL_INTERVAL_SECONDS)
                    SQL_INTERNAL_ERROR("Unexpected type: %d", t);
                v = e->GetTimestamp();
            }
            PutLE64(p, static_cast<uint64_t>(v));
            return p + 8;
        }
        case ZSQL_STRING:
        case ZSQL_ML_STRING: {
            if (type == ZSQL_ML_STRING) {
                // Stands in when the element is empty, is a plain STRING or has no language, since
                // the 3 code bytes are part of the layout in both modes.
                const char *lang = "und";
                if (!empty && e->GetType() == ZSQL_ML_STRING && e->GetLanguage()[0] != '\0')
                    lang = e->GetLanguage();
                std::memcpy(p, lang, 3);
                p += 3;
            }
            int len = empty ? 0 : TextLength(*e, type);
            const char *text = empty ? "" : e->GetString();
            if (fixed) {
                // Lengths were checked against the descriptor before.
                std::memcpy(p, text, static_cast<size_t>(len));
                // The original length is not kept in fixed mode. With a descriptor length of 5,
                // "ab" is stored as "ab" and three blanks, and DecodeElement reads back all 5
                // bytes.
                std::memset(p + len, ' ', static_cast<size_t>(d.GetLength() - len));
                return p + d.GetLength();
            }
            al_put_be32(p, static_cast<uint32_t>(len));
            std::memcpy(p + 4, text, static_cast<size_t>(len));
            return p + 4 + len;
        }
        case ZSQL_RAW: {
            if (!empty && e->GetType() != ZSQL_RAW)
                SQL_INTERNAL_ERROR("Unexpected type: %d", e->GetType());
            int len = empty ? 0 : e->GetLength();
            const unsigned char *bytes = empty ? nullptr : e->GetRaw();
            // The length test also covers the empty value, whose pointer is null and must not
            // reach memcpy.
            if (len > 0) std::memcpy(fixed ? p : p + 4, bytes, static_cast<size_t>(len));
            if (fixed) {
                std::memset(p + len, 0, static_cast<size_t>(d.GetLength() - len));
                return p + d.GetLength();
            }
            al_put_be32(p, static_cast<uint32_t>(len));
            return p + 4 + len;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type: %d", type);
    }
}

// Reads the bytes of a record; every length is checked against what is there.
class Reader {
  public:
    Reader(const unsigned char *p, int64_t count) : p_(p), end_(p + count) {}
    const unsigned char *Take(int64_t n) {
        // Comparing n with the bytes left avoids forming a pointer beyond the buffer. A negative
        // length read from the file is refused here too, so DecodeElement can pass stored lengths
        // on unchecked.
        if (n < 0 || n > end_ - p_) throw SQLExFileIOError();
        const unsigned char *at = p_;
        p_ += n;
        return at;
    }

  private:
    const unsigned char *p_;
    const unsigned char *end_;
};

// The column descriptor alone decides how the bytes are read; nothing in the record names a type.
// The mode must therefore be the one the row was written with, which holds because fixed_ is set
// just in the constructor.
void DecodeElement(Reader &r, SQLValueStore &e, const SQLColumnDescriptor &d, bool fixed) {
    const int type = d.GetType();
    switch (type) {
        case ZSQL_INTEGER:
            e.SetInteger(al_get_be32_signed(r.Take(4)));
            return;
        case ZSQL_DATE:
            e.SetDate(al_get_be32_signed(r.Take(4)));
            return;
        case ZSQL_INTERVAL_DAYS:
            e.SetIntervalDays(al_get_be32_signed(r.Take(4)));
            return;
        case ZSQL_REAL: {
            uint64_t u = GetLE64(r.Take(8));
            double v;
            std::memcpy(&v, &u, sizeof v);
            e.SetReal(v);
            return;
        }
        case ZSQL_TIMESTAMP:
            e.SetTimestamp(static_cast<int64_t>(GetLE64(r.Take(8))));
            return;
        case ZSQL_INTERVAL_SECONDS:
            e.SetIntervalSeconds(static_cast<int64_t>(GetLE64(r.Take(8))));
            return;
        case ZSQL_STRING:
        case ZSQL_ML_STRING:
        case ZSQL_RAW: {
            // The fourth byte stays zero and terminates the 3-byte language code.
            char lang[4] = {0, 0, 0, 0};
            if (type == ZSQL_ML_STRING) std::memcpy(lang, r.Take(3), 3);
            // Fixed mode stores no length, so the descriptor's length is taken, padding included.
            int32_t len = fixed ? d.GetLength() : al_get_be32_signed(r.Take(4));
            const char *bytes = reinterpret_cast<const char *>(r.Take(len));
            if (type == ZSQL_STRING)
                e.SetString(len, bytes);
            else if (type == ZSQL_ML_STRING)
                e.SetMLString(lang, bytes, len);
            else
                e.SetRaw(len, bytes);
            return;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type: %d", type);
    }
}

}  // namespace

SQLVSBuffer::SQLVSBuffer(int n, SQLColumnDescriptor **descriptors)
    : n_(n),
      descriptors_(descriptors),
      rowBytes_(nullptr),
      rowBytesCapacity_(0),
      rowSize_(0),
      fixed_(1),
      endOffset_(0),
      readOffset_(0),
      buckets_(nullptr),
      newest_(nullptr),
      oldest_(nullptr),
      cachedBlocks_(0),
      cacheCapacity_(kDefaultCacheRows),
      file_(nullptr),
      spilled_(0) {
    // A setting of 0, 1 or less leaves the default capacity in place. The capacity must not change
    // afterwards, because BucketOf divides by it and buckets_ has that many entries.
    int32_t rows = db_resource_cacherows();
    if (rows > kMaxCacheRows) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            Log_mesg(__FILE__, __LINE__, "SQL", 0,
                     "vorn_sql_cacherows %d is too large: value buffers keep %d rows in memory",
                     static_cast<int>(rows), static_cast<int>(kMaxCacheRows));
        }
        rows = kMaxCacheRows;
    }
    if (rows > 1) cacheCapacity_ = rows;
    for (int c = 0; c < n_; ++c) {
        const SQLColumnDescriptor &d = *descriptors_[c];
        int t = d.GetType();
        if (IsText(t) && d.GetKind() != SQLColumnDescriptor::kSchemaKind) fixed_ = 0;
        if ((IsText(t) || t == ZSQL_RAW) && d.GetLength() == -1) fixed_ = 0;
    }
    // Example: an INTEGER and a schema-kind STRING of length 10, both of depth 1, give 1 bitmap
    // byte + 4 + 10 = 15 bytes a row. In variable mode rowSize_ stays 0.
    if (fixed_) {
        rowSize_ = BitmapBytes(n_);
        for (int c = 0; c < n_; ++c)
            rowSize_ += static_cast<int64_t>(descriptors_[c]->GetDepth()) *
                        FixedElementSize(*descriptors_[c]);
    }
    // The trailing parentheses set the bucket heads to null, which FindCached and LinkBlock rely
    // on.
    buckets_ = new RowBlock *[cacheCapacity_]();
}

SQLVSBuffer::~SQLVSBuffer() {
    // Must run before buckets_ is freed, since FreeBlocks resets the bucket heads.
    Clear();
    delete[] descriptors_;
    delete[] buckets_;
}

// Drops the cached rows without writing them, changed or not. The age list is enough to reach
// them, as LinkBlock enters a block in both lists.
void SQLVSBuffer::FreeBlocks() {
    RowBlock *b = newest_;
    while (b != nullptr) {
        RowBlock *older = b->older;
        delete[] b->values;
        delete b;
        b = older;
    }
    newest_ = oldest_ = nullptr;
    cachedBlocks_ = 0;
    for (int i = 0; i < cacheCapacity_; ++i) buckets_[i] = nullptr;
}

void SQLVSBuffer::Clear() {
    FreeBlocks();
    // The scratch bytes are allocated on the spill path, so a buffer that has not spilled has none
    // to free.
    if (spilled_) {
        delete[] rowBytes_;
        rowBytes_ = nullptr;
        rowBytesCapacity_ = 0;
        delete file_;
        file_ = nullptr;
        spilled_ = 0;
    }
    endOffset_ = 0;
}

SQLVSBuffer::RowBlock *SQLVSBuffer::FindCached(int64_t offset) const {
    // Different offsets can share a bucket, hence the comparison: with capacity 71 and 15-byte
    // rows, offsets 0 and 1065 both fall into bucket 0.
    for (RowBlock *b = buckets_[BucketOf(offset)]; b != nullptr; b = b->bucketNext)
        if (b->offset == offset) return b;
    return nullptr;
}

// The block must be in neither list and its offset must already be set, because the offset picks
// the bucket.
void SQLVSBuffer::LinkBlock(RowBlock *b) {
    RowBlock *&head = buckets_[BucketOf(b->offset)];
    b->bucketPrev = nullptr;
    b->bucketNext = head;
    if (head != nullptr) head->bucketPrev = b;
    head = b;
    b->newer = nullptr;
    b->older = newest_;
    if (newest_ != nullptr) newest_->newer = b;
    newest_ = b;
    if (oldest_ == nullptr) oldest_ = b;
}

// The offset must still be the one the block was linked under, or the wrong bucket head would be
// changed. TakeBlock therefore unlinks before its caller assigns a new offset.
void SQLVSBuffer::UnlinkBlock(RowBlock *b) {
    if (b->bucketPrev != nullptr)
        b->bucketPrev->bucketNext = b->bucketNext;
    else
        buckets_[BucketOf(b->offset)] = b->bucketNext;
    if (b->bucketNext != nullptr) b->bucketNext->bucketPrev = b->bucketPrev;
    if (b->newer != nullptr)
        b->newer->older = b->older;
    else
        newest_ = b->older;
    if (b->older != nullptr)
        b->older->newer = b->newer;
    else
        oldest_ = b->newer;
    b->bucketNext = b->bucketPrev = b->older = b->newer = nullptr;
}

void SQLVSBuffer::MakeNewest(RowBlock *b) {
    // Beyond this test b->newer is not null, since just the newest block lacks a newer neighbour.
    // The bucket chain needs no change because the offset stays the same.
    if (b == newest_) return;
    // Out of the age list only.
    b->newer->older = b->older;
    if (b->older != nullptr)
        b->older->newer = b->newer;
    else
        oldest_ = b->newer;
    b->newer = nullptr;
    b->older = newest_;
    newest_->newer = b;
    newest_ = b;
}

SQLVSBuffer::RowBlock *SQLVSBuffer::TakeBlock() {
    // With capacity 71, the 72nd append reuses the block of the first row if no row was read in
    // between. The returned block is in no list but is counted in cachedBlocks_, so a caller that
    // fails to fill it must delete it and lower the count.
    if (cachedBlocks_ < cacheCapacity_ || oldest_ == nullptr) {
        RowBlock *b = new RowBlock();
        try {
            b->values = new SQLValueStore[n_];
        } catch (...) {
            delete b;
            throw;
        }
        ++cachedBlocks_;
        return b;
    }
    RowBlock *b = oldest_;
    // A failed write leaves the block in the cache.
    if (b->dirty) WriteOut(b);
    UnlinkBlock(b);
    return b;
}

SQLVSBufferId SQLVSBuffer::AppendRow(const SQLValueStore *values) {
    // Rows of up to 64 columns use this stack array and need no heap allocation.
    SQLValueStore *pointers[64];
    SQLValueStore **p = n_ <= 64 ? pointers : new SQLValueStore *[n_];
    for (int c = 0; c < n_; ++c) p[c] = const_cast<SQLValueStore *>(&values[c]);
    try {
        SQLVSBufferId id = Append(p);
        if (p != pointers) delete[] p;
        return id;
    } catch (...) {
        if (p != pointers) delete[] p;
        throw;
    }
}

SQLVSBufferId SQLVSBuffer::AppendRow(SQLValueStore *const *values) {
    return Append(values);
}

SQLVSBufferId SQLVSBuffer::Append(SQLValueStore *const *values) {
    int64_t size = 0;
    if (fixed_) {
        // Checking or measuring before a block is taken means a refused row leaves the cache and
        // endOffset_ as they were.
        CheckFixedLengths(values);
    } else {
        size = VariableSize(values);
        if (endOffset_ + size + kHeaderSize > kVariableLimit) throw SQLExFileIOError();
    }
    RowBlock *b = TakeBlock();
    b->dirty = 1;
    // Must be read after TakeBlock: writing out the oldest row may relocate it to the end and
    // advance endOffset_.
    b->offset = endOffset_;
    b->written = 0;
    b->size = static_cast<int32_t>(size);
    try {
        for (int c = 0; c < n_; ++c) b->values[c].Copy(*values[c]);
    } catch (...) {
        // The block is not linked yet, so it can simply be dropped. If it was recycled, its
        // earlier row was written out first when dirty and can be loaded again.
        delete[] b->values;
        delete b;
        --cachedBlocks_;
        throw;
    }
    LinkBlock(b);
    // In variable mode a row of 20 data bytes moves the end by 20 + 12 = 32.
    endOffset_ += fixed_ ? rowSize_ : size + kHeaderSize;
    return SQLVSBufferId::Row(b->offset);
}

int64_t SQLVSBuffer::VariableSize(SQLValueStore *const *values) const {
    int64_t size = BitmapBytes(n_);
    for (int c = 0; c < n_; ++c) {
        const SQLColumnDescriptor &d = *descriptors_[c];
        int depth = d.GetDepth();
        // A NULL column costs just its bitmap bit. A non-NULL array is counted to its full depth,
        // so an INTEGER column of depth 3 takes 12 bytes even when the value has one element. An
        // INTEGER and the STRING "abc" take 1 + 4 + 7 = 12 bytes.
        if (ColumnIsNull(*values[c], depth)) continue;
        for (int i = 0; i < (depth > 1 ? depth : 1); ++i)
            size += VariableElementSize(ElementOf(*values[c], depth, i), d.GetType());
    }
    return size;
}

void SQLVSBuffer::CheckFixedLengths(SQLValueStore *const *values) const {
    for (int c = 0; c < n_; ++c) {
        const SQLColumnDescriptor &d = *descriptors_[c];
        int t = d.GetType();
        if (!IsText(t) && t != ZSQL_RAW) continue;
        int depth = d.GetDepth();
        if (ColumnIsNull(*values[c], depth)) continue;
        for (int i = 0; i < (depth > 1 ? depth : 1); ++i) {
            const SQLValueStore *e = ElementOf(*values[c], depth, i);
            if (e == nullptr || HasNoValue(*e)) continue;
            // A longer value would make the padding count in EncodeElement negative. WriteOut
            // repeats this check because a caller of GetRowForUpdate can change the values after
            // the append.
            if (e->GetLength() > d.GetLength())
                throw SQLException("QP000", 215,
                                   String("Value longer than its column in a row buffer"));
        }
    }
}

void SQLVSBuffer::EnsureRowBytes(int64_t size) {
    if (size <= rowBytesCapacity_) return;
    // Zeroed because WriteOut may write more bytes than Serialize filled.
    unsigned char *bytes = new unsigned char[static_cast<size_t>(size)]();
    if (rowBytes_ != nullptr) {
        std::memcpy(bytes, rowBytes_, static_cast<size_t>(rowBytesCapacity_));
        delete[] rowBytes_;
    }
    rowBytes_ = bytes;
    rowBytesCapacity_ = size;
}

int64_t SQLVSBuffer::Serialize(SQLValueStore *const *values) {
    unsigned char *p = rowBytes_;
    int64_t bitmap = BitmapBytes(n_);
    // Clears the bits left by the row that used the buffer before. The caller must already have
    // made rowBytes_ large enough, as no bounds are checked here.
    std::memset(p, 0, static_cast<size_t>(bitmap));
    // Column 10, for example, is bit 2 of byte 1. This pass and the next use the same NULL test,
    // so a column marked here has no bytes in the row.
    for (int c = 0; c < n_; ++c)
        if (ColumnIsNull(*values[c], descriptors_[c]->GetDepth()))
            p[c / 8] = static_cast<unsigned char>(p[c / 8] | (1u << (c % 8)));
    p += bitmap;
    for (int c = 0; c < n_; ++c) {
        const SQLColumnDescriptor &d = *descriptors_[c];
        int depth = d.GetDepth();
        if (ColumnIsNull(*values[c], depth)) continue;
        for (int i = 0; i < (depth > 1 ? depth : 1); ++i)
            p = EncodeElement(p, ElementOf(*values[c], depth, i), d, fixed_ != 0);
    }
    return p - rowBytes_;
}

void SQLVSBuffer::Deserialize(const unsigned char *bytes, int64_t count, SQLValueStore *values) {
    Reader r(bytes, count);
    const unsigned char *bitmap = r.Take(BitmapBytes(n_));
    for (int c = 0; c < n_; ++c) {
        const SQLColumnDescriptor &d = *descriptors_[c];
        int depth = d.GetDepth();
        bool isNull = (bitmap[c / 8] >> (c % 8)) & 1;
        SQLValueStore &v = values[c];
        if (depth > 1) {
            // A reloaded array has the full depth: one INTEGER element in a column of depth 3
            // returns as that value and two zeros. For a NULL column the elements are set NULL, so
            // ColumnIsNull holds again at the next write.
            v.SetArray(depth);
            for (int i = 0; i < depth; ++i) {
                if (isNull)
                    v.GetElement(i).SetNull();
                else
                    DecodeElement(r, v.GetElement(i), d, fixed_ != 0);
            }
        } else if (isNull) {
            v.SetNull();
        } else {
            DecodeElement(r, v, d, fixed_ != 0);
        }
    }
}

void SQLVSBuffer::StartSpill() {
    file_ = new SQLTempFile();
    // Fixed rows share one size, so this single allocation serves later calls of WriteOut and
    // ReadInto.
    if (fixed_) EnsureRowBytes(rowSize_ > 0 ? rowSize_ : 1);
    spilled_ = 1;
}

void SQLVSBuffer::WriteOut(RowBlock *b) {
    if (!spilled_) StartSpill();
    SQLValueStore *pointers[64];
    SQLValueStore **p = n_ <= 64 ? pointers : new SQLValueStore *[n_];
    for (int c = 0; c < n_; ++c) p[c] = &b->values[c];
    // Frees a heap-allocated pointer array on the way out, also when a write throws.
    struct Release {
        SQLValueStore **p, **local;
        ~Release() {
            if (p != local) delete[] p;
        }
    } release{p, pointers};

    if (fixed_) {
        CheckFixedLengths(p);
        Serialize(p);
        // Blocks can be written in any order since the offset is the place in the file; with
        // 15-byte rows the fourth row goes to 45.
        file_->Seek(b->offset);
        file_->Write(rowBytes_, static_cast<size_t>(rowSize_));
    } else {
        int64_t newSize = VariableSize(p);
        int64_t at = b->offset;
        int64_t room = b->size;
        int32_t kind = 1;
        // Without an earlier record there is no header to read. For a row already moved, the place
        // and room that count are those of the record its first header links to.
        if (b->written) {
            SQLTempFile::Header h = file_->ReadHeader(b->offset);
            if (h.kind == 3) {
                at = h.link;
                room = file_->ReadHeader(at).size;
                kind = 2;
            }
        }
        EnsureRowBytes(newSize > room ? newSize : (room > 0 ? room : 1));
        Serialize(p);
        if (newSize <= room) {
            // The header keeps the reserved size, not the new one, because the sequential reader
            // steps by it. With room 40 and a new size of 30, 40 bytes are written and the last 10
            // are leftovers that Deserialize does not decode.
            file_->WriteHeader(at, {static_cast<int32_t>(room), kind, 0});
            file_->Write(rowBytes_, static_cast<size_t>(room));
        } else {
            if (endOffset_ + newSize + kHeaderSize > kVariableLimit) throw SQLExFileIOError();
            int64_t link = endOffset_;
            // The first header keeps its size so the step to the next row still works. If a
            // 20-byte row at 0 grows to 50 while the end is 320, header 0 becomes {20, 3, 320},
            // the record at 320 gets {50, 2, 0} and the end moves to 382. Growing again links to a
            // newer record and leaves the old one as skipped space.
            file_->WriteHeader(b->offset, {b->size, 3, static_cast<int32_t>(link)});
            file_->WriteHeader(link, {static_cast<int32_t>(newSize), 2, 0});
            file_->Write(rowBytes_, static_cast<size_t>(newSize));
            endOffset_ += newSize + kHeaderSize;
        }
        b->written = 1;
    }
    b->dirty = 0;
}

void SQLVSBuffer::ReadInto(RowBlock *b, int64_t offset, const SQLTempFile::Header *known) {
    int64_t count = rowSize_;
    if (fixed_) {
        file_->Seek(offset);
        file_->Read(rowBytes_, static_cast<size_t>(rowSize_));
    } else {
        // A header the caller has just read leaves the file positioned behind it.
        SQLTempFile::Header h = known != nullptr ? *known : file_->ReadHeader(offset);
        if (h.size < 0 || (h.kind != 1 && h.kind != 3)) throw SQLExFileIOError();
        // Stays the first record's size even when the data has moved, because NextRowBlock steps
        // by it.
        b->size = h.size;
        b->written = 1;
        count = h.size;
        if (h.kind == 3) {
            // Moved records are placed at the end of the file, so a valid link lies behind the row
            // and before endOffset_.
            if (h.link <= offset || h.link >= endOffset_) throw SQLExFileIOError();
            SQLTempFile::Header moved = file_->ReadHeader(h.link);
            if (moved.size < 0 || moved.kind != 2) throw SQLExFileIOError();
            count = moved.size;
        }
        EnsureRowBytes(count > 0 ? count : 1);
        file_->Read(rowBytes_, static_cast<size_t>(count));
    }
    b->offset = offset;
    b->dirty = 0;
    Deserialize(rowBytes_, count, b->values);
}

SQLVSBuffer::RowBlock *SQLVSBuffer::Load(int64_t offset, const SQLTempFile::Header *known) {
    if (offset < 0 || offset >= endOffset_)
        SQL_INTERNAL_ERROR("Row offset %lld outside the row buffer",
                           static_cast<long long>(offset));
    RowBlock *b = FindCached(offset);
    if (b != nullptr) {
        MakeNewest(b);
        return b;
    }
    // Until the first spill every row is still cached, so a miss means the offset is not the start
    // of a row.
    if (!spilled_)
        SQL_INTERNAL_ERROR("Row offset %lld is not a row", static_cast<long long>(offset));
    b = TakeBlock();
    try {
        // TakeBlock may have written another row and moved the file position; the header is then
        // read again by ReadInto.
        if (known != nullptr && file_->Tell() != offset + kHeaderSize) known = nullptr;
        ReadInto(b, offset, known);
    } catch (...) {
        delete[] b->values;
        delete b;
        --cachedBlocks_;
        throw;
    }
    LinkBlock(b);
    return b;
}

SQLValueStore *SQLVSBuffer::GetRow(const SQLVSBufferId &id) {
    if (id.GetKind() == SQLVSBufferId::kValueArray) return id.GetValues();
    return Load(id.GetOffset())->values;
}

SQLValueStore *SQLVSBuffer::GetRowForUpdate(const SQLVSBufferId &id) {
    if (id.GetKind() == SQLVSBufferId::kValueArray) return id.GetValues();
    RowBlock *b = Load(id.GetOffset());
    // Set before the caller changes anything, so WriteOut will measure the row anew when its block
    // is reused and relocate it if it has grown.
    b->dirty = 1;
    return b->values;
}

SQLVSBuffer::RowBlock *SQLVSBuffer::NextRowBlock() {
    if (readOffset_ >= endOffset_) return nullptr;
    RowBlock *b;
    if (fixed_) {
        b = Load(readOffset_);
        readOffset_ += rowSize_;
        return b;
    }
    for (;;) {
        // The cache must be asked first, as a row that has not been written has no header in the
        // file.
        b = FindCached(readOffset_);
        if (b != nullptr) break;
        if (!spilled_)
            SQL_INTERNAL_ERROR("Row offset %lld is not a row", static_cast<long long>(readOffset_));
        SQLTempFile::Header h = file_->ReadHeader(readOffset_);
        if (h.size < 0) throw SQLExFileIOError();
        if (h.kind != 2) {
            b = Load(readOffset_, &h);
            break;
        }
        // A kind 2 record holds the data of a row already returned at its first offset, so it is
        // stepped over.
        readOffset_ += h.size + kHeaderSize;
        if (readOffset_ >= endOffset_) return nullptr;
    }
    readOffset_ += b->size + kHeaderSize;
    return b;
}

SQLValueStore *SQLVSBuffer::NextRow() {
    RowBlock *b = NextRowBlock();
    return b != nullptr ? b->values : nullptr;
}

SQLValueStore *SQLVSBuffer::NextRowForUpdate() {
    RowBlock *b = NextRowBlock();
    if (b == nullptr) return nullptr;
    // Marks the row whether or not the caller changes it, so its block is written out before
    // reuse.
    b->dirty = 1;
    return b->values;
}
