// The engine's sorted array map: key-value entries in one contiguous array kept in ascending
// order by a caller-supplied comparison and found by binary search. The row sources that sort,
// remove duplicate rows or group rows keep one entry per row (key and value are row references)
// and compare the rows the keys refer to.
//
// Equal keys are refused (SLExDuplicate) unless AllowDuplicates was called; a missing key is
// reported by SLExNotExists. Both leave the map unchanged. The array starts with 1000 slots and
// grows by a factor of 1.3 (1300, 1690, 2197, ...); every slot holds a default-constructed entry.
//
// Walk:   for (int more = it.First(); more; more = it.Next()) use(*it.Key(), *it.Value());
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"

template <class K, class V>
class SL {
  public:
    struct Entry {
        K key;
        V value;
    };
    // Negative, 0 or positive as `key` sorts before, equal to or after the entry's key.
    typedef int (*CompareFunction)(const K &key, const Entry &entry, void *userData);

    enum { kInitialCapacity = 1000 };
    enum { kAllowDuplicates = 1 };

    // An empty map of 1000 slots that refuses equal keys. Without a function, keys compare as
    // unsigned bytes in memory order.
    explicit SL(CompareFunction compare = nullptr, void *userData = nullptr)
        : count_(0),
          capacity_(kInitialCapacity),
          entries_(new Entry[kInitialCapacity]()),
          flags_(0),
          compare_(compare != nullptr ? compare : &CompareBytes),
          userData_(userData) {}
    ~SL() { delete[] entries_; }
    SL(const SL &) = delete;
    SL &operator=(const SL &) = delete;

    // From now on equal keys are kept (a new one goes before the equal entry the search found).
    void AllowDuplicates() { flags_ |= kAllowDuplicates; }

    // Puts a copy of (key, value) at its sorted position. Throws SLExDuplicate on an equal key
    // while duplicates are refused; on that or on allocation failure the map is unchanged.
    void Insert(const K &key, const V &value) {
        bool equal;
        int32_t pos = Search(key, &equal);
        if (equal && !(flags_ & kAllowDuplicates)) throw SLExDuplicate();
        if (count_ < capacity_) {
            for (int32_t i = count_; i > pos; --i) entries_[i] = entries_[i - 1];
            entries_[pos].key = key;
            entries_[pos].value = value;
        } else {
            double grown = static_cast<double>(capacity_) * 1.3;
            if (grown >= static_cast<double>(INT32_MAX)) SQLOutOfMemory();
            int32_t capacity = static_cast<int32_t>(grown);
            Entry *entries = new Entry[static_cast<size_t>(capacity)]();
            for (int32_t i = 0; i < pos; ++i) entries[i] = entries_[i];
            for (int32_t i = pos; i < count_; ++i) entries[i + 1] = entries_[i];
            entries[pos].key = key;
            entries[pos].value = value;
            delete[] entries_;
            entries_ = entries;
            capacity_ = capacity;
        }
        ++count_;
    }

    // The value of an entry whose key compares equal (changeable in place); throws
    // SLExNotExists when there is none.
    V *Find(const K &key) {
        bool equal;
        int32_t pos = Search(key, &equal);
        if (!equal) throw SLExNotExists();
        return &entries_[pos].value;
    }

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int IsDuplicatesAllowed() const { return flags_ & kAllowDuplicates; }

    // A walk over the entries in order; the position is -1 before First and after the end.
    class Iterator {
      public:
        explicit Iterator(SL &map) : map_(map), position_(-1) {}
        // The first entry: 1, or 0 for an empty map.
        int First() {
            position_ = map_.count_ > 0 ? 0 : -1;
            return position_ == 0;
        }
        // The entry after the position: 1, or 0 past the end (position -1). From position -1
        // (a new iterator, or one past the end) that is the first entry.
        int Next() {
            if (position_ + 1 < map_.count_) {
                ++position_;
                return 1;
            }
            position_ = -1;
            return 0;
        }
        // The entry at the position (only while First or Next returned 1).
        K *Key() const { return &map_.entries_[position_].key; }
        V *Value() const { return &map_.entries_[position_].value; }
        int32_t Position() const { return position_; }

      private:
        SL &map_;
        int32_t position_;
    };

  private:
    static int CompareBytes(const K &key, const Entry &entry, void *) {
        return std::memcmp(&key, &entry.key, sizeof(K));
    }

    // Binary search: the index of an equal entry (*equal true), else the index of the first
    // entry greater than the key.
    int32_t Search(const K &key, bool *equal) const {
        int32_t lo = 0, hi = count_, mid = hi / 2;
        while (lo < hi) {
            int c = compare_(key, entries_[mid], userData_);
            if (c == 0) {
                *equal = true;
                return mid;
            }
            if (c < 0)
                hi = mid;
            else
                lo = mid + 1;
            mid = (lo + hi) / 2;
        }
        *equal = false;
        return mid;
    }

    int32_t count_;
    int32_t capacity_;
    Entry *entries_;
    uint32_t flags_;
    CompareFunction compare_;
    void *userData_;
};
