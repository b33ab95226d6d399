// The engine's bounded cache with least-recently-used eviction: the statement cache (text ->
// parsed statement) and each parsed statement's execution-tree cache (key -> execution tree).
//
// A user takes an entry out while it works with it and puts it back when done, so an entry is
// never shared: Take removes the entry. Put stores without a duplicate test; equal keys may be
// present several times and Take meets the one put last among equals in the same chain first.
// When the cache is full, Put evicts the least recently put entry. The cache owns every key and
// value it holds and destroys them through the traits.
//
// Traits of a cache with key type K and value type V (both pointers):
//   static uint32_t Hash(K key);
//   static bool Equal(K probe, K stored);   // probe: the key given to Take
//   static void DestroyKey(K key);
//   static void DestroyValue(V value);
//
// Single-threaded; nothing is locked.
#pragma once

#include <cstdint>
#include <new>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/include/Hash.h"

template <class K, class V, class Traits>
class Recycler {
  public:
    // An empty cache for at most `capacity` entries; the bucket count is the first prime of the
    // hash tables' prime table not below twice the capacity (the last prime when none is).
    // std::bad_alloc when the bucket array cannot be allocated.
    explicit Recycler(int32_t capacity)
        : buckets_(nullptr),
          capacity_(capacity),
          count_(0),
          bucketCount_(HashBucketCountFor(
              static_cast<int32_t>(capacity > 0x3FFFFFFF ? 0x7FFFFFFF : capacity * 2))),
          mostRecent_(nullptr),
          leastRecent_(nullptr),
          lookups_(0),
          hits_(0) {
        buckets_ = new Sentinel[bucketCount_]();
    }
    Recycler(const Recycler &) = delete;
    Recycler &operator=(const Recycler &) = delete;
    // Destroys every key and every value, then the nodes and the buckets.
    ~Recycler() {
        Node *n = mostRecent_;
        while (n != nullptr) {
            Node *next = n->lessRecent;
            Traits::DestroyKey(n->key);
            Traits::DestroyValue(n->value);
            delete n;
            n = next;
        }
        delete[] buckets_;
    }

    // Removes the first entry of the key's chain whose key equals `key` and returns its value,
    // which the caller owns from then on; the stored key is destroyed. Throws RecyclerExNotExists
    // when there is none. Counts a lookup, and a hit when found.
    V Take(K key) {
        V value;
        if (!TryTake(key, Traits::Hash(key), &value)) throw RecyclerExNotExists();
        return value;
    }

    // Take for a key whose Traits::Hash is `hash`, without the exception: true with the value in
    // *value (the caller's from then on), false with *value untouched when there is none. Counts
    // as Take does.
    bool TryTake(K key, uint32_t hash, V *value) {
        ++lookups_;
        for (Node *n = buckets_[Index(hash)].chainNext; n != nullptr; n = n->chainNext) {
            if (Traits::Equal(key, n->key)) {
                Unlink(n);
                *value = n->value;
                Traits::DestroyKey(n->key);
                delete n;
                --count_;
                ++hits_;
                return true;
            }
        }
        return false;
    }

    // Stores the entry as the most recent one; the cache owns key and value from the call on.
    // A full cache first destroys its least recent entry. When no node can be allocated (or the
    // cache has no room at all) key and value are destroyed and nothing is reported.
    void Put(K key, V value) { Put(key, Traits::Hash(key), value); }

    // Put for a key whose Traits::Hash is `hash`.
    void Put(K key, uint32_t hash, V value) {
        const int32_t bucket = Index(hash);
        Node *n;
        if (count_ < capacity_) {
            n = new (std::nothrow) Node;
            if (n == nullptr) {
                Traits::DestroyKey(key);
                Traits::DestroyValue(value);
                return;
            }
            ++count_;
        } else if (leastRecent_ != nullptr) {
            n = leastRecent_;
            Unlink(n);
            Traits::DestroyKey(n->key);
            Traits::DestroyValue(n->value);
        } else {
            Traits::DestroyKey(key);
            Traits::DestroyValue(value);
            return;
        }
        n->key = key;
        n->value = value;
        n->bucket = bucket;
        // Head of the chain.
        Sentinel *head = &buckets_[bucket];
        n->chainPrevious = head;
        n->chainNext = head->chainNext;
        if (n->chainNext != nullptr) n->chainNext->chainPrevious = n;
        head->chainNext = n;
        // Most recent end of the recency list.
        n->moreRecent = nullptr;
        n->lessRecent = mostRecent_;
        if (mostRecent_ != nullptr) mostRecent_->moreRecent = n;
        mostRecent_ = n;
        if (leastRecent_ == nullptr) leastRecent_ = n;
    }

    // Hits per lookup; 0 before the first lookup.
    double Efficiency() const {
        return lookups_ == 0 ? 0.0 : static_cast<double>(hits_) / static_cast<double>(lookups_);
    }

    int32_t Capacity() const { return capacity_; }
    int32_t Count() const { return count_; }
    int32_t BucketCount() const { return bucketCount_; }
    int32_t Lookups() const { return lookups_; }
    int32_t Hits() const { return hits_; }

  private:
    // A bucket's head: only its chain link. Nodes derive from it, so a node's chain-previous is
    // either the previous node or the bucket's sentinel.
    struct Node;
    struct Sentinel {
        Node *chainNext;
    };
    struct Node : Sentinel {
        K key;
        V value;
        Sentinel *chainPrevious;
        Node *moreRecent;
        Node *lessRecent;
        int32_t bucket;
    };

    int32_t Index(uint32_t hash) const {
        return static_cast<int32_t>(hash % static_cast<uint32_t>(bucketCount_));
    }

    // Takes the node out of its chain and out of the recency list.
    void Unlink(Node *n) {
        n->chainPrevious->chainNext = n->chainNext;
        if (n->chainNext != nullptr) n->chainNext->chainPrevious = n->chainPrevious;
        if (n->moreRecent != nullptr)
            n->moreRecent->lessRecent = n->lessRecent;
        else
            mostRecent_ = n->lessRecent;
        if (n->lessRecent != nullptr)
            n->lessRecent->moreRecent = n->moreRecent;
        else
            leastRecent_ = n->moreRecent;
    }

    Sentinel *buckets_;
    int32_t capacity_;
    int32_t count_;
    int32_t bucketCount_;
    Node *mostRecent_;
    Node *leastRecent_;
    int32_t lookups_;
    int32_t hits_;
};
