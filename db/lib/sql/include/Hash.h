// The engine's chained hash table from keys to values.
//
// The bucket count is the first prime of a fixed table not below the minimum given at
// construction and never changes (no rehashing). Insert puts a node at the front of its chain
// without a duplicate test, so Find and Remove meet the newest of equal keys first. A missing key
// is reported by throwing HashExNotExists, which callers use as the ordinary miss signal. The
// table keeps no element count.
//
// Each key type fixes its hash and equality through HashKeyTraits<K> (or a traits class given as
// the third argument): int keys hash to their own value, String keys to the CRC-32 of their text,
// pointer keys to the CRC-32 of the pointer's eight bytes, Array<int> pointer keys to the CRC-32
// of their ints.
//
// Walk:   for (int more = h.First(); more; more = h.Next()) use(*h.Current());
// Order: bucket index ascending, within a bucket newest first. Removing the node the walk stands
// on is safe: the next Next continues with what followed it.
#pragma once

#include <cstdint>

#include "platform/al_crc32.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/include/Array.h"

// Primes for bucket counts, ascending.
inline constexpr int32_t kHashPrimes[] = {
    13,      23,      47,       97,       193,      383,       769,       1531,      3067,
    6143,    12289,   24571,    49157,    98299,    196613,    393209,    786433,    1572869,
    3145721, 6291449, 12582917, 25165813, 50331653, 100663291, 201326611, 402653189, 805306357};

// The first prime of the table not below `minimum`; the largest one for anything above it.
inline int32_t HashBucketCountFor(int32_t minimum) {
    constexpr int n = sizeof kHashPrimes / sizeof kHashPrimes[0];
    for (int i = 0; i < n - 1; ++i)
        if (kHashPrimes[i] >= minimum) return kHashPrimes[i];
    return kHashPrimes[n - 1];
}

template <class K>
struct HashKeyTraits;

template <>
struct HashKeyTraits<int> {
    static uint32_t Hash(int key) { return static_cast<uint32_t>(key); }
    static bool Equal(int a, int b) { return a == b; }
};

template <>
struct HashKeyTraits<String> {
    static uint32_t Hash(const String &key) { return key.Hash(); }
    static bool Equal(const String &a, const String &b) { return a == b; }
};

// Pointers hash by the bytes of their whole value in memory order.
template <class P>
struct HashKeyTraits<P *> {
    static uint32_t Hash(P *key) { return al_crc32(&key, sizeof key); }
    static bool Equal(P *a, P *b) { return a == b; }
};

// Int-array keys (the clone cache) hash and compare by their contents.
template <>
struct HashKeyTraits<Array<int> *> {
    static uint32_t Hash(Array<int> *key) {
        return al_crc32(key->Items(), sizeof(int) * static_cast<size_t>(key->Count()));
    }
    static bool Equal(Array<int> *a, Array<int> *b) {
        if (a->Count() != b->Count()) return false;
        for (int i = 0; i < a->Count(); ++i)
            if ((*a)[i] != (*b)[i]) return false;
        return true;
    }
};

template <class K, class V, class Traits = HashKeyTraits<K>>
class Hash {
  public:
    // Buckets for the first prime not below `minimum`, all empty.
    explicit Hash(int32_t minimum)
        : bucketCount_(HashBucketCountFor(minimum)),
          buckets_(new Node *[bucketCount_]()),
          walkNode_(nullptr),
          walkBucket_(0),
          walkNext_(nullptr),
          walkRemoved_(false) {}
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    // Frees every node (running key and value destructors) and the buckets.
    ~Hash() {
        for (int32_t b = 0; b < bucketCount_; ++b) {
            Node *n = buckets_[b];
            while (n != nullptr) {
                Node *next = n->next;
                delete n;
                n = next;
            }
        }
        delete[] buckets_;
    }

    // Adds the pair in front of its chain. On failure the table is unchanged.
    void Insert(const K &key, const V &value) {
        Node **head = &buckets_[Index(key)];
        *head = new Node{key, value, *head};
    }

    // The value of the newest equal key, changeable in place; throws HashExNotExists.
    V *Find(const K &key) {
        for (Node *n = buckets_[Index(key)]; n != nullptr; n = n->next)
            if (Traits::Equal(key, n->key)) return &n->value;
        throw HashExNotExists();
    }

    // Frees the newest node of an equal key; throws HashExNotExists (table unchanged).
    void Remove(const K &key) {
        Node **link = &buckets_[Index(key)];
        for (Node *n = *link; n != nullptr; link = &n->next, n = n->next) {
            if (Traits::Equal(key, n->key)) {
                *link = n->next;
                if (n == walkNode_) {
                    walkNext_ = n->next;
                    walkNode_ = nullptr;
                    walkRemoved_ = true;
                } else if (walkRemoved_ && n == walkNext_) {
                    walkNext_ = n->next;
                }
                delete n;
                return;
            }
        }
        throw HashExNotExists();
    }

    // Walk to the first node: 1, or 0 for an empty table.
    int First() {
        walkNode_ = nullptr;
        walkRemoved_ = false;
        return ScanFrom(0);
    }

    // Walk to the next node: 1, or 0 past the end.
    int Next() {
        Node *next;
        if (walkRemoved_) {
            next = walkNext_;
            walkRemoved_ = false;
        } else {
            next = walkNode_ != nullptr ? walkNode_->next : nullptr;
        }
        if (next != nullptr) {
            walkNode_ = next;
            return 1;
        }
        return ScanFrom(walkBucket_ + 1);
    }

    // The value of the walk's node.
    V *Current() const { return &walkNode_->value; }
    // The key of the walk's node.
    const K &CurrentKey() const { return walkNode_->key; }

    int32_t BucketCount() const { return bucketCount_; }

  private:
    struct Node {
        K key;
        V value;
        Node *next;
    };

    int32_t Index(const K &key) const {
        return static_cast<int32_t>(Traits::Hash(key) % static_cast<uint32_t>(bucketCount_));
    }

    int ScanFrom(int32_t bucket) {
        for (int32_t b = bucket; b < bucketCount_; ++b) {
            if (buckets_[b] != nullptr) {
                walkNode_ = buckets_[b];
                walkBucket_ = b;
                return 1;
            }
        }
        walkNode_ = nullptr;
        walkBucket_ = bucketCount_;
        return 0;
    }

    int32_t bucketCount_;
    Node **buckets_;
    Node *walkNode_;
    int32_t walkBucket_;
    // After the walk's node was removed: where Next continues.
    Node *walkNext_;
    bool walkRemoved_;
};
