// Intrusive string-keyed hash tables with sorted chains.
#include "platform/al_hash.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/al_mem.h"

namespace {

// Keeps the callers' own records in buckets of sorted, singly linked chains, reaching link and key
// through the byte offsets that hash_create computes from a sample element. Insert, remove and
// lookup follow one path: the key is read from the element, hashed to a bucket, then its chain is
// walked. Two rules carry the early stop in lookups and the grouping of equal keys: chains stay in
// ascending key order, and an element's key must not change while it is linked. Nothing here
// locks, so callers sharing a table must serialise changes themselves.
void *&link_of(const al_hash_table *t, const void *element) {
    auto *p = const_cast<char *>(static_cast<const char *>(element)) + t->link_offset;
    return *reinterpret_cast<void **>(p);
}

// A nonzero pointer_key overrides the flags, and AL_HASH_KEY_PTR wins over AL_HASH_KEY_INLINE when
// both are set.
const char *key_at(const al_hash_table *t, const void *element, int pointer_key) {
    const char *p = static_cast<const char *>(element) + t->key_offset;
    const char *key;
    if (pointer_key || (t->flags & AL_HASH_KEY_PTR)) {
        // Copying the bytes lets the key pointer sit unaligned or be declared with another pointer
        // type in the element.
        std::memcpy(&key, p, sizeof key);
    } else if (t->flags & AL_HASH_KEY_INLINE) {
        key = p;
    } else {
        key = t->key_function != nullptr ? t->key_function(element) : nullptr;
    }
    return key != nullptr ? key : "";
}

// Byte-wise unsigned comparison, as strcmp on unsigned characters.
int key_compare(const char *a, const char *b) {
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

// Adds bytes at even positions and multiplies by those at odd ones, wrapping at 32 bits. The first
// byte is counted twice: "ab" gives 97 + 97 = 194, then 194 * 98 = 19012, which is bucket 2 of 10.
// An empty key lands in bucket 0.
unsigned hash_key(const char *key, bool first_byte_only, int buckets) {
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    uint32_t h = k[0];
    if (!first_byte_only) {
        for (int i = 0; k[i] != 0; ++i) {
            if (i % 2 == 0)
                h += k[i];
            else
                h *= k[i];
        }
    }
    return h % static_cast<uint32_t>(buckets);
}

void *lookup_in_bucket(const al_hash_table *t, unsigned bucket, const char *key, int pointer_key) {
    for (void *e = t->buckets[bucket]; e != nullptr; e = link_of(t, e)) {
        int c = key_compare(key_at(t, e, pointer_key), key);
        if (c == 0) return e;
        // Ascending order allows stopping here: in a chain of "b" and "d", a search for "c" ends
        // at "d".
        if (c > 0) return nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" {

al_hash_table *hash_create(int flags, const void *link_field, const void *key_field,
                           const void *sample, int bucket_count, al_hash_alloc_fn allocator) {
    // Replaced before the range check, so a caller using this flag may pass any count, even 0.
    if (flags & AL_HASH_FIRST_BYTE) bucket_count = 128;
    if (bucket_count < 1 || link_field == nullptr || sample == nullptr) return nullptr;
    const bool has_key = (flags & (AL_HASH_KEY_PTR | AL_HASH_KEY_INLINE)) != 0 ||
                         ((flags & AL_HASH_KEY_FUNC) && key_field != nullptr);
    if (!has_key) return nullptr;
    // The total size must fit the int32_t that al_alloc takes. With a 32-byte header and 8-byte
    // pointers the limit is 268435451 buckets.
    const size_t max_buckets = (INT32_MAX - sizeof(al_hash_table)) / sizeof(void *);
    if (static_cast<size_t>(bucket_count) > max_buckets) return nullptr;

    auto base = reinterpret_cast<intptr_t>(sample);
    intptr_t link_off = reinterpret_cast<intptr_t>(link_field) - base;
    intptr_t key_off = 0;
    if (flags & (AL_HASH_KEY_PTR | AL_HASH_KEY_INLINE))
        key_off = reinterpret_cast<intptr_t>(key_field) - base;
    // Fields must not lie before the sample: with the sample at 1000, a link at 1008 gives offset
    // 8, while a null key_field for a pointer or inline key gives -1000 and is refused.
    if (link_off < 0 || link_off > INT_MAX || key_off < 0 || key_off > INT_MAX) return nullptr;

    size_t size = sizeof(al_hash_table) + static_cast<size_t>(bucket_count) * sizeof(void *);
    void *mem;
    if (flags & AL_HASH_OWN_ALLOC) {
        if (allocator == nullptr) return nullptr;
        mem = allocator(size);
        // Bucket heads must start out null, and a caller's allocator need not return zeroed
        // memory.
        if (mem != nullptr) std::memset(mem, 0, size);
        flags &= ~AL_HASH_OWN_ALLOC;
    } else {
        mem = al_alloc(static_cast<int32_t>(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr);
    }
    if (mem == nullptr) return nullptr;

    auto *t = static_cast<al_hash_table *>(mem);
    t->flags = flags;
    t->link_offset = static_cast<int>(link_off);
    t->key_offset = static_cast<int>(key_off);
    t->bucket_count = bucket_count;
    t->key_function = nullptr;
    if ((flags & AL_HASH_KEY_FUNC) && !(flags & (AL_HASH_KEY_PTR | AL_HASH_KEY_INLINE)))
        t->key_function = reinterpret_cast<al_hash_key_fn>(const_cast<void *>(key_field));
    // Header and buckets share one block, so a single release frees both.
    t->buckets = reinterpret_cast<void **>(t + 1);
    return t;
}

const char *hash_element_key(const al_hash_table *table, const void *element) {
    return key_at(table, element, 0);
}

unsigned hash_bucket_of(const al_hash_table *table, const char *key) {
    return hash_key(key != nullptr ? key : "", (table->flags & AL_HASH_FIRST_BYTE) != 0,
                    table->bucket_count);
}

// The element must not be linked already; inserting a chain head again would make it point to
// itself.
void *hash_insert(al_hash_table *table, void *element) {
    const char *key = key_at(table, element, 0);
    void **slot = &table->buckets[hash_bucket_of(table, key)];
    // The strict comparison stops at the first equal key, which puts a new duplicate ahead of the
    // older ones. Since slot addresses either the bucket head or a link field, an empty chain
    // needs no special case.
    while (*slot != nullptr && key_compare(key_at(table, *slot, 0), key) < 0)
        slot = &link_of(table, *slot);
    link_of(table, element) = *slot;
    *slot = element;
    return link_of(table, element);
}

// Compares addresses, not keys, so among duplicates exactly the given element goes. Its own link
// field keeps the old value.
int hash_remove(al_hash_table *table, void *element) {
    void **slot = &table->buckets[hash_bucket_of(table, key_at(table, element, 0))];
    while (*slot != nullptr) {
        if (*slot == element) {
            *slot = link_of(table, element);
            return 1;
        }
        slot = &link_of(table, *slot);
    }
    return 0;
}

void *hash_lookup(const al_hash_table *table, const char *key, int pointer_key) {
    if (table == nullptr) return nullptr;
    if (key == nullptr) key = "";
    return lookup_in_bucket(table, hash_bucket_of(table, key), key, pointer_key);
}

// Looking at the direct neighbour is enough, because equal keys share a bucket and sorting makes
// them adjacent.
void *hash_next_equal(const al_hash_table *table, const void *element, int pointer_key) {
    void *next = link_of(table, element);
    if (next == nullptr) return nullptr;
    return key_compare(key_at(table, next, pointer_key), key_at(table, element, pointer_key)) == 0
               ? next
               : nullptr;
}

int hash_walk(al_hash_walk_fn callback, const al_hash_table *table, void *argument) {
    if (table == nullptr || callback == nullptr) return 1;
    for (int b = 0; b < table->bucket_count; ++b) {
        void *e = table->buckets[b];
        while (e != nullptr) {
            // Saved early, so the callback must not free the following element.
            void *next = link_of(table, e);
            if (callback(e, argument) == 0) return 0;
            e = next;
        }
    }
    return 1;
}

void *hash_next(const void *current, const al_hash_table *table, int *bucket) {
    if (table == nullptr || bucket == nullptr) return nullptr;
    void *e;
    if (current == nullptr) {
        *bucket = 0;
        e = table->buckets[0];
    } else {
        if (*bucket < 0 || *bucket >= table->bucket_count) return nullptr;
        // Reads the link of current, which must therefore still be valid, and *bucket must be the
        // value left by the previous call.
        e = link_of(table, current);
    }
    while (e == nullptr) {
        if (++*bucket >= table->bucket_count) return nullptr;
        e = table->buckets[*bucket];
    }
    return e;
}

int hash_count(const al_hash_table *table) {
    if (table == nullptr) return 0;
    int n = 0;
    for (int b = 0; b < table->bucket_count; ++b)
        for (void *e = table->buckets[b]; e != nullptr; e = link_of(table, e)) ++n;
    return n;
}

void hash_free_table(al_hash_table *table, void (*free_contents)(void *element)) {
    if (table == nullptr) return;
    for (int b = 0; b < table->bucket_count; ++b) {
        void *e = table->buckets[b];
        while (e != nullptr) {
            void *next = link_of(table, e);
            // Should release only what the element owns, as the element itself is freed next.
            if (free_contents != nullptr) free_contents(e);
            al_free(e);
            e = next;
        }
        table->buckets[b] = nullptr;
    }
    al_free(table);
}

void *hash_lookup_table_key(const al_hash_table *table, const char *key) {
    return hash_lookup(table, key, 0);
}

void *hash_lookup_ptr(const al_hash_table *table, const char *key) {
    return hash_lookup(table, key, 1);
}

void *hash_next_equal_ptr(const al_hash_table *table, const void *element) {
    return hash_next_equal(table, element, 1);
}

void *hash_lookup_full(const al_hash_table *table, const char *key, int pointer_key) {
    if (table == nullptr) return nullptr;
    if (key == nullptr) key = "";
    // Differs from hash_lookup only under AL_HASH_FIRST_BYTE: "ab" is sought in bucket 19012 % 128
    // = 68 instead of 97, where hash_insert would put it.
    return lookup_in_bucket(table, hash_key(key, false, table->bucket_count), key, pointer_key);
}

void hash_free_element(void *element) {
    al_free(element);
}

void hash_walk_plain(const al_hash_table *table, void (*fn)(void *element)) {
    if (table == nullptr || fn == nullptr) return;
    for (int b = 0; b < table->bucket_count; ++b) {
        void *e = table->buckets[b];
        while (e != nullptr) {
            void *next = link_of(table, e);
            fn(e);
            e = next;
        }
    }
}
}
