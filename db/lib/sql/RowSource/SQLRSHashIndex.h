// An index of kept rows by the hash of their key values (SQLValueStore::HashForEquality), for the
// row sources and predicates that read an input once and look its rows up by equality many times
// (the hash join, IN over an uncorrelated subquery). It holds only 64-bit hashes and 32-bit row
// numbers; the rows themselves are the owner's. A hash is only a candidate: the owner compares
// the values of each row it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SQLRSHashIndex {
  public:
    // Forgets every row (the memory of the buckets stays for the next fill).
    void Clear();
    // Adds row `row` (the owner's number) under `hash`. Rows are added before Finish.
    void Add(uint64_t hash, uint32_t row);
    // Makes the added rows searchable: buckets for twice as many rows, each chain in the order
    // the rows were added.
    void Finish();
    // The rows added under `hash`, in the order they were added: First gives the first (false:
    // none), Next the next one (false at the end). `*cursor` keeps the position between the
    // calls.
    bool First(uint64_t hash, uint32_t *cursor, uint32_t *row) const;
    bool Next(uint64_t hash, uint32_t *cursor, uint32_t *row) const;
    uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
    // The bytes the index takes.
    size_t Bytes() const;

  private:
    struct Entry {
        uint64_t hash;
        uint32_t row;
        uint32_t next;  // the next entry of the bucket, kNone at its end
    };
    static constexpr uint32_t kNone = 0xffffffffu;
    std::vector<Entry> entries_;
    std::vector<uint32_t> buckets_;  // first entry of each bucket
    uint64_t mask_ = 0;
};
