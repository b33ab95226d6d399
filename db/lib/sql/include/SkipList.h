// The engine's skip list: an ordered map with up to 17 levels of forward links (each further
// level with probability 1/4). Its iterators are registered with the list they walk, so that
// Split and Concatenate carry the iterators standing on moved nodes along with the nodes.
//
// Flags: bit 0 keeps equal keys (a new node follows the equal ones); bit 1 makes an insert of an
// existing key replace its value; with neither, such an insert throws SkipListExDuplicate. A
// missing key is reported by SkipListExNotExists. Nodes are only added (Insert), given away as a
// tail (Split), taken over from another list (Concatenate) or freed with the list.
//
// Walk:   for (int more = it.First(); more; more = it.Next()) use(*it.Key(), *it.Value());
#pragma once

#include <cstdint>
#include <cstring>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/include/Hash.h"
#include "db/lib/sql/include/SQLRandom.h"
#include "db/lib/sql/include/UnaryFunction.h"

template <class K, class V>
class SkipListIterator;

// The random bits of the level draws, shared by all lists of the process.
struct SkipListRandomState {
    static uint32_t &Bits() {
        static uint32_t bits = 0;
        return bits;
    }
    static int32_t &Count() {
        static int32_t count = 0;
        return count;
    }
};

template <class K, class V>
class SkipList {
  public:
    enum { kDuplicates = 1, kReplace = 2 };
    enum { kMaxLevel = 16, kLinks = kMaxLevel + 1 };
    // Negative, 0 or positive as the first key sorts before, equal to or after the second.
    typedef int (*CompareFunction)(const K &a, const K &b, void *userData);

    struct Node {
        K key;
        V value;
        int32_t level;   // links 0..level
        Node **forward;  // level + 1 links
    };

    // An empty list. Without a function, keys compare as unsigned bytes in memory order.
    explicit SkipList(CompareFunction compare = nullptr, void *userData = nullptr)
        : level_(0),
          registry_(13),
          flags_(0),
          maxLevel_(kMaxLevel),
          bitsPerDraw_(2),
          drawMask_(3),
          drawThreshold_(3),
          compare_(compare != nullptr ? compare : &CompareBytes),
          userData_(userData),
          header_(new Node *[kLinks]()) {}
    // Frees every node; iterators still registered are left standing on nothing, with no list.
    ~SkipList() {
        for (int more = registry_.First(); more; more = registry_.Next()) {
            SkipListIterator<K, V> *it = registry_.CurrentKey();
            it->list_ = nullptr;
            it->current_ = nullptr;
        }
        Node *n = header_[0];
        while (n != nullptr) {
            Node *next = n->forward[0];
            FreeNode(n);
            n = next;
        }
        delete[] header_;
    }
    SkipList(const SkipList &) = delete;
    SkipList &operator=(const SkipList &) = delete;

    void SetFlags(uint32_t flags) { flags_ = flags; }
    uint32_t Flags() const { return flags_; }
    // The highest level in use (0 to 16; 0 when empty).
    int32_t Level() const { return level_; }

    // Places a new node after all nodes of an equal key. An existing key without flag bit 0:
    // with bit 1 its value is replaced, else SkipListExDuplicate (list unchanged).
    void Insert(const K &key, const V &value) {
        Node **update[kLinks];
        Node *pred = Search(key, true, update);
        if (!(flags_ & kDuplicates) && pred != nullptr &&
            compare_(pred->key, key, userData_) == 0) {
            if (flags_ & kReplace) {
                pred->value = value;
                return;
            }
            throw SkipListExDuplicate();
        }
        int32_t level = RandomLevel();
        Node *node = new Node{key, value, level, nullptr};
        try {
            node->forward = new Node *[level + 1]();
        } catch (...) {
            delete node;
            throw;
        }
        if (level > level_) {
            for (int32_t l = level_ + 1; l <= level; ++l) update[l] = &header_[l];
            level_ = level;
        }
        for (int32_t l = level; l >= 0; --l) {
            node->forward[l] = *update[l];
            *update[l] = node;
        }
    }

    // The value of the node with an equal key; throws SkipListExNotExists.
    V *Find(const K &key) {
        V *value = FindOrNull(key);
        if (value == nullptr) throw SkipListExNotExists();
        return value;
    }
    // The value of the node with an equal key, or null when there is none.
    V *FindOrNull(const K &key) {
        Node **update[kLinks];
        Search(key, false, update);
        Node *candidate = *update[0];
        if (candidate == nullptr || compare_(candidate->key, key, userData_) != 0) return nullptr;
        return &candidate->value;
    }

    // Moves every node with a key >= `key` into a new list (same flags, level parameters,
    // comparison and user data), which the caller owns; iterators standing on moved nodes move
    // with them.
    SkipList *Split(const K &key) {
        Node **update[kLinks];
        Search(key, false, update);
        SkipList *tail = new SkipList(compare_, userData_);
        tail->level_ = level_;
        tail->flags_ = flags_;
        tail->maxLevel_ = maxLevel_;
        tail->bitsPerDraw_ = bitsPerDraw_;
        tail->drawMask_ = drawMask_;
        tail->drawThreshold_ = drawThreshold_;
        try {
            for (int more = registry_.First(); more;) {
                SkipListIterator<K, V> *it = registry_.CurrentKey();
                bool moves =
                    it->current_ != nullptr && compare_(it->current_->key, key, userData_) >= 0;
                if (moves) {
                    tail->registry_.Insert(it, 0);
                    registry_.Remove(it);
                    it->list_ = tail;
                }
                more = registry_.Next();
            }
        } catch (...) {
            // Only allocation can fail here: give the moved iterators back.
            for (int more = tail->registry_.First(); more; more = tail->registry_.Next()) {
                SkipListIterator<K, V> *it = tail->registry_.CurrentKey();
                registry_.Insert(it, 0);
                it->list_ = this;
            }
            delete tail;
            throw;
        }
        for (int32_t l = level_; l >= 0; --l) {
            tail->header_[l] = *update[l];
            *update[l] = nullptr;
        }
        while (level_ > 0 && header_[level_] == nullptr) --level_;
        while (tail->level_ > 0 && tail->header_[tail->level_] == nullptr) --tail->level_;
        return tail;
    }

    // Appends all nodes of `other`, whose keys must all sort after this list's, takes over its
    // iterators and deletes it.
    void Concatenate(SkipList *other) {
        if (other->level_ > level_) level_ = other->level_;
        Node **last[kLinks];
        Node *node = nullptr;
        for (int32_t l = level_; l >= 0; --l) {
            Node **link = node != nullptr ? &node->forward[l] : &header_[l];
            while (*link != nullptr) {
                node = *link;
                link = &node->forward[l];
            }
            last[l] = link;
        }
        for (int more = other->registry_.First(); more; more = other->registry_.First()) {
            SkipListIterator<K, V> *it = other->registry_.CurrentKey();
            registry_.Insert(it, 0);
            other->registry_.Remove(it);
            it->list_ = this;
        }
        for (int32_t l = level_; l >= 0; --l) *last[l] = other->header_[l];
        for (int32_t l = 0; l < kLinks; ++l) other->header_[l] = nullptr;
        delete other;
    }

    // Replaces every key, in ascending order, by f(key). The caller keeps the order intact.
    void TransformKeys(UnaryFunction<K, K> &f) {
        for (Node *n = header_[0]; n != nullptr; n = n->forward[0]) n->key = f(n->key);
    }

    // The first node (null when empty); nodes chain on level 0 through forward[0].
    Node *FirstNode() const { return header_[0]; }

  private:
    friend class SkipListIterator<K, V>;

    static int CompareBytes(const K &a, const K &b, void *) {
        return std::memcmp(&a, &b, sizeof(K));
    }

    static void FreeNode(Node *n) {
        delete[] n->forward;
        delete n;
    }

    // Descends from the top level; on each level moves on while the next key is below `key`
    // (or equal too when `inclusive`), and records in update[l] the link where it left level l.
    // Returns the last node passed on level 0 (null for the header).
    Node *Search(const K &key, bool inclusive, Node **update[kLinks]) const {
        Node *node = nullptr;
        for (int32_t l = level_; l >= 0; --l) {
            Node **link = node != nullptr ? &node->forward[l] : &header_[l];
            while (*link != nullptr) {
                int c = compare_((*link)->key, key, userData_);
                if (c > 0 || (c == 0 && !inclusive)) break;
                node = *link;
                link = &node->forward[l];
            }
            update[l] = link;
        }
        return node;
    }

    // 0 to the maximum level, each further level with probability 1/4.
    int32_t RandomLevel() const {
        int32_t level = 0;
        if (maxLevel_ <= 0) return 0;
        uint32_t &bits = SkipListRandomState::Bits();
        int32_t &count = SkipListRandomState::Count();
        for (;;) {
            if (count < bitsPerDraw_) {
                bits |= static_cast<uint32_t>(SQLRandom::Draw15()) << count;
                count += 15;
            }
            uint32_t draw = bits & drawMask_;
            bits >>= bitsPerDraw_;
            count -= bitsPerDraw_;
            if (draw < drawThreshold_) return level;
            if (++level >= maxLevel_) return level;
        }
    }

    int32_t level_;
    Hash<SkipListIterator<K, V> *, int> registry_;
    uint32_t flags_;
    int32_t maxLevel_;
    int32_t bitsPerDraw_;
    uint32_t drawMask_;
    uint32_t drawThreshold_;
    CompareFunction compare_;
    void *userData_;
    Node **header_;
};

// A walk over a skip list, registered with the list from construction to destruction.
template <class K, class V>
class SkipListIterator {
  public:
    explicit SkipListIterator(SkipList<K, V> *list) : list_(list), current_(nullptr) {
        list_->registry_.Insert(this, 0);
    }
    ~SkipListIterator() {
        if (list_ == nullptr) return;
        try {
            list_->registry_.Remove(this);
        } catch (const HashExNotExists &) {
        }
    }
    SkipListIterator(const SkipListIterator &) = delete;
    SkipListIterator &operator=(const SkipListIterator &) = delete;

    // The list it walks now (Split and Concatenate may change it).
    SkipList<K, V> *List() const { return list_; }
    // The first node: 1, or 0 for an empty list.
    int First() {
        current_ = list_ != nullptr ? list_->header_[0] : nullptr;
        return current_ != nullptr;
    }
    // The next node on level 0: 1, or 0 past the end (also when standing on no node).
    int Next() {
        if (current_ == nullptr) return 0;
        current_ = current_->forward[0];
        return current_ != nullptr;
    }
    // The current node's key and value (only while standing on a node).
    K *Key() const { return &current_->key; }
    V *Value() const { return &current_->value; }

  private:
    friend class SkipList<K, V>;
    SkipList<K, V> *list_;
    typename SkipList<K, V>::Node *current_;
};
