/*
 * Appends rows to a flat entry list, then links them into hash chains whose heads sit in a bucket
 * array. Finish must follow the last Add, since First and Next walk only linked entries, with the
 * position kept in the caller's cursor.
 */
#include "db/lib/sql/RowSource/SQLRSHashIndex.h"

void SQLRSHashIndex::Clear() {
    entries_.clear();
    buckets_.clear();
    mask_ = 0;
}

void SQLRSHashIndex::Add(uint64_t hash, uint32_t row) {
    entries_.push_back(Entry{hash, row, kNone});
}

void SQLRSHashIndex::Finish() {
    // A power of two, at least twice the entry count, lets `hash & mask_` pick the bucket: 20
    // entries give 64.
    size_t size = 16;
    while (size < entries_.size() * 2) size *= 2;
    buckets_.assign(size, kNone);
    mask_ = size - 1;
    // Linked from the last entry to the first, so that each chain is in the order of adding.
    for (size_t i = entries_.size(); i-- > 0;) {
        Entry &e = entries_[i];
        uint32_t &head = buckets_[e.hash & mask_];
        e.next = head;
        head = static_cast<uint32_t>(i);
    }
}

bool SQLRSHashIndex::First(uint64_t hash, uint32_t *cursor, uint32_t *row) const {
    // No buckets before Finish or after Clear; *cursor is then left unset.
    if (buckets_.empty()) return false;
    *cursor = buckets_[hash & mask_];
    // Different hashes can share a chain, so the full hash is compared.
    for (; *cursor != kNone; *cursor = entries_[*cursor].next)
        if (entries_[*cursor].hash == hash) {
            *row = entries_[*cursor].row;
            return true;
        }
    return false;
}

bool SQLRSHashIndex::Next(uint64_t hash, uint32_t *cursor, uint32_t *row) const {
    if (*cursor == kNone) return false;
    for (*cursor = entries_[*cursor].next; *cursor != kNone; *cursor = entries_[*cursor].next)
        if (entries_[*cursor].hash == hash) {
            *row = entries_[*cursor].row;
            return true;
        }
    return false;
}

size_t SQLRSHashIndex::Bytes() const {
    return entries_.capacity() * sizeof(Entry) + buckets_.capacity() * sizeof(uint32_t);
}
