// A buffer of rows for the row sources that keep rows (sort, projection, grouping, union, join).
//
// Every row has the same number of value stores, described by column descriptors. Rows are
// appended, read back by reference (an SQLVSBufferId holding the row's offset), updated in place
// and read sequentially in append order. At most `cache capacity` rows live in memory, as row
// blocks recycled least recently used first; a changed block that has to leave the cache is
// written to a spill file (SQLTempFile) and read back on demand. A row's offset is its byte
// position in the spill file, so ids stay valid wherever the row is.
//
// Serialized row: a NULL bitmap of ceil(N/8) bytes (bit c%8 of byte c/8 set for a NULL column; an
// array column is NULL as a whole when its first element is), then every non-NULL column's
// elements: INTEGER, DATE, INTERVAL DAYS 4 bytes big-endian; REAL 8 bytes little-endian IEEE;
// TIMESTAMP, INTERVAL SECONDS 8 bytes little-endian; STRING and RAW a 4-byte big-endian length and
// the bytes (fixed mode: the bytes padded with blanks resp. zero bytes to the descriptor length);
// ML STRING the 3-byte language code, then as STRING.
//
// Fixed mode (every STRING / ML STRING descriptor of kind 1 and no STRING, ML STRING or RAW of
// length -1): every row takes `RowSize()` bytes and is rewritten in place. Variable mode: each row
// is a record with a 12-byte header {size, kind, link}; a row that grows beyond its first size is
// relocated to the end of the file (its first header becomes kind 3 pointing at a kind 2 record,
// which the sequential reader skips). The 32-bit header fields limit a variable-mode file to
// 2 GiB; a row that would end beyond that raises SQLExFileIOError.
//
// Failures of the spill file raise SQLExFileIOError ("QP020"); the buffer is then unusable. In
// fixed mode a STRING, ML STRING or RAW value longer than its descriptor is refused with
// SQLException "QP000" (native 215). A descriptor of a type that is not a value type stops the
// process ("Unexpected type: %d").
#pragma once

#include <cstdint>

#include "db/lib/sql/ValueStore/SQLTempFile.h"
#include "db/lib/sql/ValueStore/SQLVSBufferId.h"

class SQLColumnDescriptor;
class SQLValueStore;

class SQLVSBuffer {
  public:
    // One cached row.
    struct RowBlock {
        int32_t dirty;    // the values differ from the file
        int32_t written;  // variable mode: the row has a record in the file
        int64_t offset;
        int32_t size;  // variable mode: data bytes reserved at the offset
        SQLValueStore *values;
        RowBlock *bucketNext, *bucketPrev;
        RowBlock *older, *newer;
    };

    // An empty buffer of rows of `n` values described by `descriptors` (an array of n pointers
    // allocated with new[]; the buffer owns and frees the array, not the descriptors, which must
    // outlive it). The cache capacity is the database resource vorn_sql_cacherows when above 1,
    // else 71; a setting above kMaxCacheRows gives kMaxCacheRows (logged once per process, keyword
    // "SQL"), since the capacity is also the number of hash buckets every buffer allocates.
    SQLVSBuffer(int n, SQLColumnDescriptor **descriptors);
    static constexpr int32_t kMaxCacheRows = 65536;
    // Clear, then frees the descriptor array and the buckets.
    ~SQLVSBuffer();
    SQLVSBuffer(const SQLVSBuffer &) = delete;
    SQLVSBuffer &operator=(const SQLVSBuffer &) = delete;

    // Forgets every row: frees the cached blocks and removes the spill file. The next row gets
    // offset 0; the sequential reader's position is kept (Rewind restarts it).
    void Clear();

    // Copies N values (an array of N stores, or N store pointers) into a new row; returns its id
    // {0, offset}. May write the least recently used row to the spill file.
    SQLVSBufferId AppendRow(const SQLValueStore *values);
    SQLVSBufferId AppendRow(SQLValueStore *const *values);

    // The N values of the row `id` refers to, loaded into the cache when needed (kind 1: the
    // array the id points at). Valid until the next call that may load another row.
    SQLValueStore *GetRow(const SQLVSBufferId &id);
    // As GetRow; the row is marked changed, so it is written out before its block is reused.
    SQLValueStore *GetRowForUpdate(const SQLVSBufferId &id);

    // The block of the row at the reader's position, advancing the reader to the next row in
    // append order; null after the last row.
    RowBlock *NextRowBlock();
    // The values of NextRowBlock's block, or null at the end; the second marks the row changed.
    SQLValueStore *NextRow();
    SQLValueStore *NextRowForUpdate();
    // Restarts the sequential reader at the first row.
    void Rewind() { readOffset_ = 0; }

    int NumValues() const { return n_; }
    int IsFixed() const { return fixed_; }
    // Fixed mode: the bytes of every row.
    int64_t RowSize() const { return rowSize_; }
    // The offset the next appended row gets.
    int64_t EndOffset() const { return endOffset_; }
    int CacheCapacity() const { return cacheCapacity_; }
    int CachedBlocks() const { return cachedBlocks_; }
    int IsSpilled() const { return spilled_; }
    // The spill file, null before the first spill.
    SQLTempFile *SpillFile() const { return file_; }
    // The bytes a row of these values takes in variable mode (without the header).
    int64_t VariableSize(SQLValueStore *const *values) const;

  private:
    int BucketOf(int64_t offset) const { return static_cast<int>(offset % cacheCapacity_); }
    RowBlock *FindCached(int64_t offset) const;
    void LinkBlock(RowBlock *b);
    void UnlinkBlock(RowBlock *b);
    void MakeNewest(RowBlock *b);
    // A block for a new or loaded row: a new one while the cache is not full, else the oldest,
    // written out when dirty and unlinked.
    RowBlock *TakeBlock();
    // The block of the row at `offset`; `known` is its header when the caller just read it.
    RowBlock *Load(int64_t offset, const SQLTempFile::Header *known = nullptr);
    void WriteOut(RowBlock *b);
    void ReadInto(RowBlock *b, int64_t offset, const SQLTempFile::Header *known = nullptr);
    void StartSpill();
    void EnsureRowBytes(int64_t size);
    // Refuses values longer than their fixed-mode descriptor.
    void CheckFixedLengths(SQLValueStore *const *values) const;
    // Serializes into the row bytes; returns the number of bytes.
    int64_t Serialize(SQLValueStore *const *values);
    void Deserialize(const unsigned char *bytes, int64_t count, SQLValueStore *values);
    SQLVSBufferId Append(SQLValueStore *const *values);
    void FreeBlocks();

    int32_t n_;
    SQLColumnDescriptor **descriptors_;
    unsigned char *rowBytes_;
    int64_t rowBytesCapacity_;
    int64_t rowSize_;
    int32_t fixed_;
    int64_t endOffset_;
    int64_t readOffset_;
    RowBlock **buckets_;
    RowBlock *newest_, *oldest_;
    int32_t cachedBlocks_;
    int32_t cacheCapacity_;
    SQLTempFile *file_;
    int32_t spilled_;
};
