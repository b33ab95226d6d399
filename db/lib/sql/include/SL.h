// The engine's sorted map: key-value entries kept in ascending order by a caller-supplied
// comparison. The row sources that sort, remove duplicate rows or group rows keep one entry per
// row (key and value are row references) and compare the rows the keys refer to.
//
// Equal keys are refused (SLExDuplicate) unless AllowDuplicates was called; then equal keys keep
// the order in which they were inserted (a new one goes after every equal entry), so a sort over
// the map is stable. A missing key is reported by SLExNotExists. Both leave the map unchanged.
//
// The entries live in a balanced search tree: Insert and Find take O(log n) compare calls and
// Insert moves no other entry, so filling a map of n rows costs O(n log n). Addresses of keys and
// values stay valid until the map is destroyed.
//
// Walk:   for (int more = it.First(); more; more = it.Next()) use(*it.Key(), *it.Value());
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"

template <class K, class V>
class SL {
  public:
    struct Entry {
        K key;
        V value;
    };
    // Negative, 0 or positive as `key` sorts before, equal to or after the entry's key.
    typedef int (*CompareFunction)(const K &key, const Entry &entry, void *userData);

    enum { kAllowDuplicates = 1 };

  private:
    // The tree's order: by the map's function; a key alone can be looked up.
    struct Order {
        using is_transparent = void;
        CompareFunction compare;
        void *userData;
        bool operator()(const Entry &a, const Entry &b) const {
            return compare(a.key, b, userData) < 0;
        }
        bool operator()(const K &key, const Entry &e) const {
            return compare(key, e, userData) < 0;
        }
        bool operator()(const Entry &e, const K &key) const {
            return compare(key, e, userData) > 0;
        }
    };

  public:
    // An empty map that refuses equal keys. Without a function, keys compare as unsigned bytes in
    // memory order. `userData` is passed unchanged to every compare call.
    explicit SL(CompareFunction compare = nullptr, void *userData = nullptr)
        : entries_(Order{compare != nullptr ? compare : &CompareBytes, userData}), flags_(0) {}
    SL(const SL &) = delete;
    SL &operator=(const SL &) = delete;

    // From now on equal keys are kept, each after the equal entries inserted before it.
    void AllowDuplicates() { flags_ |= kAllowDuplicates; }

    // Puts a copy of (key, value) at its sorted position. Throws SLExDuplicate on an equal key
    // while duplicates are refused; on that or on allocation failure (std::bad_alloc) the map is
    // unchanged. Returns the inserted value (changeable in place).
    V *Insert(const K &key, const V &value) {
        if (flags_ & kAllowDuplicates)
            return &const_cast<Entry &>(*entries_.insert(Entry{key, value})).value;
        auto at = entries_.lower_bound(key);
        if (at != entries_.end() && Compare(key, *at) == 0) throw SLExDuplicate();
        return &const_cast<Entry &>(*entries_.insert(at, Entry{key, value})).value;
    }

    // The value of the first entry whose key compares equal (changeable in place); throws
    // SLExNotExists when there is none.
    V *Find(const K &key) {
        auto at = entries_.lower_bound(key);
        if (at == entries_.end() || Compare(key, *at) != 0) throw SLExNotExists();
        return &const_cast<Entry &>(*at).value;
    }

    // As Find, but null when no key compares equal (no exception: for callers that expect
    // misses often).
    V *Lookup(const K &key) {
        auto at = entries_.lower_bound(key);
        if (at == entries_.end() || Compare(key, *at) != 0) return nullptr;
        return &const_cast<Entry &>(*at).value;
    }
    // Removes every entry.
    void Clear() { entries_.clear(); }

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    int IsDuplicatesAllowed() const { return flags_ & kAllowDuplicates; }

    // A walk over the entries in order; the position is -1 before First and after the end. The
    // map must not change during a walk.
    class Iterator {
      public:
        explicit Iterator(SL &map) : map_(map), at_(map.entries_.end()), position_(-1) {}
        // The first entry: 1, or 0 for an empty map.
        int First() {
            at_ = map_.entries_.begin();
            position_ = at_ != map_.entries_.end() ? 0 : -1;
            return position_ == 0;
        }
        // The entry after the position: 1, or 0 past the end (position -1). From position -1
        // (a new iterator, or one past the end) that is the first entry.
        int Next() {
            if (position_ < 0) return First();
            if (++at_ != map_.entries_.end()) {
                ++position_;
                return 1;
            }
            position_ = -1;
            return 0;
        }
        // The entry at the position (only while First or Next returned 1). The key must not be
        // changed in a way that changes its order.
        K *Key() const { return &const_cast<Entry &>(*at_).key; }
        V *Value() const { return &const_cast<Entry &>(*at_).value; }
        int32_t Position() const { return position_; }

      private:
        SL &map_;
        typename std::multiset<Entry, Order>::iterator at_;
        int32_t position_;
    };

  private:
    static int CompareBytes(const K &key, const Entry &entry, void *) {
        return std::memcmp(&key, &entry.key, sizeof(K));
    }
    int Compare(const K &key, const Entry &entry) const {
        const Order &order = entries_.key_comp();
        return order.compare(key, entry, order.userData);
    }

    std::multiset<Entry, Order> entries_;
    uint32_t flags_;
};
