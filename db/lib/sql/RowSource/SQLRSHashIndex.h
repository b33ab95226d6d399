// An index of kept rows by the hash of their key values (SQLValueStore::HashForEquality), for the
// row sources and predicates that read an input once and look its rows up by equality many times
// (the hash join, IN over an uncorrelated subquery). It holds only 64-bit hashes and the owner's
// references to its rows (a 32-bit row number, or the row's address where the owner's rows do not
// move, which saves the look-up of the number); the rows themselves are the owner's. A hash is
// only a candidate: the owner compares the values of each row it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Row>
class SQLRSHashIndexOf {
  public:
    // Forgets every row.
    void Clear() {
        entries_.clear();
        starts_.clear();
        mask_ = 0;
    }
    // Adds row `row` (the owner's reference) under `hash`. Rows are added before Finish.
    void Add(uint64_t hash, Row row) { entries_.push_back(Entry{hash, row}); }
    // Makes the added rows searchable: the entries of one bucket (a bucket per 4 added rows,
    // rounded up to a power of two) are placed side by side, each bucket's in the order the rows
    // were added, so that a look-up reads one pair of bucket bounds (4 bytes a bucket, which stay
    // in the caches) and one run of entries, most often within a cache line or two.
    void Finish() {
        size_t size = 16;
        while (size * kRowsPerBucket < entries_.size()) size *= 2;
        mask_ = size - 1;
        // A stable counting sort: starts_[b + 1] counts bucket b's entries, then (after the sum)
        // is where its next entry goes, and after the placement where bucket b + 1 begins.
        starts_.assign(size + 1, 0);
        for (const Entry &e : entries_) ++starts_[(e.hash & mask_) + 1];
        uint32_t sum = 0;
        for (size_t b = 1; b <= size; ++b) {
            const uint32_t count = starts_[b];
            starts_[b] = sum;
            sum += count;
        }
        std::vector<Entry> placed(entries_.size());
        for (const Entry &e : entries_) placed[starts_[(e.hash & mask_) + 1]++] = e;
        entries_.swap(placed);
    }
    // The rows added under `hash`, in the order they were added: First gives the first (false:
    // none), Next the next one (false at the end). `*cursor` keeps the position between the
    // calls.
    bool First(uint64_t hash, uint32_t *cursor, Row *row) const {
        if (starts_.empty()) return false;
        const uint64_t b = hash & mask_;
        return Scan(hash, starts_[b], starts_[b + 1], cursor, row);
    }
    bool Next(uint64_t hash, uint32_t *cursor, Row *row) const {
        if (starts_.empty()) return false;
        return Scan(hash, *cursor + 1, starts_[(hash & mask_) + 1], cursor, row);
    }
    uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
    // The bytes the index takes.
    size_t Bytes() const {
        return entries_.capacity() * sizeof(Entry) + starts_.capacity() * sizeof(uint32_t);
    }

  private:
    static constexpr size_t kRowsPerBucket = 4;
    struct Entry {
        uint64_t hash;
        Row row;
    };
    // The first entry of `hash` among entries [from, end) into *cursor and *row (false: none, and
    // *cursor at the end, where Next finds nothing more).
    bool Scan(uint64_t hash, uint32_t from, uint32_t end, uint32_t *cursor, Row *row) const {
        for (uint32_t at = from; at < end; ++at)
            if (entries_[at].hash == hash) {
                *cursor = at;
                *row = entries_[at].row;
                return true;
            }
        *cursor = end;
        return false;
    }

    std::vector<Entry> entries_;  // in the order of adding; after Finish grouped by bucket
    // After Finish: bucket b's entries are entries_[starts_[b]] up to entries_[starts_[b + 1]].
    std::vector<uint32_t> starts_;
    uint64_t mask_ = 0;
};

// Rows by their 32-bit numbers.
using SQLRSHashIndex = SQLRSHashIndexOf<uint32_t>;
