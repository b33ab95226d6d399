// String-keyed intrusive hash tables: chain order, equal keys, walks and bucket counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_role.h"
#include "platform/al_hash.h"
#include "platform/al_mem.h"

namespace {

// The table links elements through a field of their own and reads the key through a pointer.
// Element and string must therefore both outlive their stay in the table.
struct Item {
    int id;
    Item *next;
    const char *name;
};

// The key's bytes lie in the element itself, and the leading pointer moves the link away from
// offset 0, so a table that ignored its link offset would be caught.
struct InlineItem {
    Item *unused;
    InlineItem *link;
    char key[12];
};

// The sample is gone once this returns. That is fine because the table keeps only the distances of
// link and key from the start of the sample, not the addresses. Null comes back when creation is
// refused.
al_hash_table *make_table(int flags, int buckets) {
    Item sample{};
    return hash_create(flags, &sample.next, &sample.name, &sample, buckets, nullptr);
}

// Keys of one chain in order.
std::vector<std::string> chain(const al_hash_table *t, unsigned bucket) {
    std::vector<std::string> keys;
    // Reads the buckets and links directly, so the order seen is the stored one and does not
    // depend on the lookup functions under test.
    for (auto *e = static_cast<Item *>(t->buckets[bucket]); e != nullptr; e = e->next)
        keys.push_back(e->name);
    return keys;
}

TEST(AlHash, NewTableIsEmpty) {
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 15);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucket_count, 15);
    EXPECT_EQ(t->link_offset, static_cast<int>(offsetof(Item, next)));
    EXPECT_EQ(t->key_offset, static_cast<int>(offsetof(Item, name)));
    for (const char *k : {"", "a", "role"}) EXPECT_EQ(hash_lookup(t, k, 1), nullptr) << k;
    int calls = 0;
    auto count_calls = [](void *, void *arg) {
        ++*static_cast<int *>(arg);
        return 1;
    };
    EXPECT_EQ(hash_walk(count_calls, t, &calls), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(hash_count(t), 0);
    int bucket = 5;
    EXPECT_EQ(hash_next(nullptr, t, &bucket), nullptr);
    // A null callback or a null table counts as a completed walk and gives 1. Only a callback that
    // returns 0 makes the result 0.
    EXPECT_EQ(hash_walk(nullptr, t, nullptr), 1);
    EXPECT_EQ(hash_walk(count_calls, nullptr, &calls), 1);
}

TEST(AlHash, HashValueOfKnownKey) {
    // ((97 + 97) * 98) + 99 = 19111; the empty key hashes to 0.
    al_hash_table *big = make_table(AL_HASH_KEY_PTR, 100000);
    // With 100000 buckets the remainder leaves 19111 as it is, which makes the raw hash value
    // visible.
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(hash_bucket_of(big, "abc"), 19111u);
    EXPECT_EQ(hash_bucket_of(big, ""), 0u);
    al_hash_table *t221 = make_table(AL_HASH_KEY_PTR, 221);
    // 19111 is 86 * 221 + 105, so the key falls into bucket 105.
    EXPECT_EQ(hash_bucket_of(t221, "abc"), 19111u % 221);
}

TEST(AlHash, EqualKeysNewestFirst) {
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 15);
    Item a{1, nullptr, "dup"}, b{2, nullptr, "dup"}, c{3, nullptr, "dup"};
    // Each insert goes in front of the elements with the same key, so the chain ends up as c, b,
    // a.
    hash_insert(t, &a);
    hash_insert(t, &b);
    EXPECT_EQ(hash_insert(t, &c), &b);  // returns the element that now follows it
    auto *found = static_cast<Item *>(hash_lookup(t, "dup", 1));
    ASSERT_EQ(found, &c);
    // Lookup gives the newest element, and each further call goes on from the one passed in until
    // the next key differs or the chain ends.
    found = static_cast<Item *>(hash_next_equal(t, found, 1));
    ASSERT_EQ(found, &b);
    found = static_cast<Item *>(hash_next_equal(t, found, 1));
    ASSERT_EQ(found, &a);
    EXPECT_EQ(hash_next_equal(t, found, 1), nullptr);
    EXPECT_EQ(hash_count(t), 3);
}

TEST(AlHash, ChainsStaySortedAndSearchStopsEarly) {
    // One bucket puts every key into one chain.
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 1);
    Item b{1, nullptr, "b"}, d{2, nullptr, "d"}, c{3, nullptr, "c"};
    Item z{4, nullptr, "z"}, accent{5, nullptr, "\xE9t\xE9"}, empty{6, nullptr, ""};
    hash_insert(t, &d);
    hash_insert(t, &b);
    // The chain is b, d at this point, so the search can give up at d, which is already greater
    // than c.
    EXPECT_EQ(hash_lookup(t, "c", 1), nullptr);
    EXPECT_EQ(hash_insert(t, &c), &d);
    EXPECT_EQ(chain(t, 0), (std::vector<std::string>{"b", "c", "d"}));
    // Unsigned bytes: 0xE9 sorts after 'z'; the empty key sorts first and is found.
    hash_insert(t, &accent);
    // As an unsigned byte 0xE9 is 233 and 'z' is 122. Compared as signed characters it would be
    // -23 and sort before every letter.
    hash_insert(t, &z);
    hash_insert(t, &empty);
    EXPECT_EQ(chain(t, 0), (std::vector<std::string>{"", "b", "c", "d", "z", "\xE9t\xE9"}));
    EXPECT_EQ(hash_lookup(t, "", 1), &empty);
    EXPECT_EQ(hash_lookup(t, "\xE9t\xE9", 1), &accent);
    EXPECT_EQ(hash_lookup(t, "bb", 1), nullptr);  // a prefix is smaller: "b" < "bb" < "c"
}

TEST(AlHash, RemoveByIdentity) {
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 1);
    Item a{1, nullptr, "k"}, b{2, nullptr, "k"}, outsider{3, nullptr, "k"}, other{4, nullptr, "m"};
    hash_insert(t, &a);
    hash_insert(t, &b);
    hash_insert(t, &other);
    // The outsider has the same key but was never inserted. Removal compares addresses, so it
    // returns 0 and leaves the two elements with equal keys alone.
    EXPECT_EQ(hash_remove(t, &outsider), 0);
    EXPECT_EQ(hash_count(t), 3);
    EXPECT_EQ(hash_remove(t, &a), 1);  // the older of two equal keys
    EXPECT_EQ(hash_lookup(t, "k", 1), &b);
    // The element after b now has the key "m", so there is no further equal one.
    EXPECT_EQ(hash_next_equal(t, &b, 1), nullptr);

    al_hash_table *u = make_table(AL_HASH_KEY_PTR, 221);
    Item only{5, nullptr, "only"};
    hash_insert(u, &only);
    unsigned bucket = hash_bucket_of(u, "only");
    // The sole element is the head of its chain, so removing it has to change the bucket itself
    // and not a predecessor's link.
    ASSERT_EQ(u->buckets[bucket], &only);
    EXPECT_EQ(hash_remove(u, &only), 1);
    EXPECT_EQ(u->buckets[bucket], nullptr);
}

struct Owned {
    Owned *next;
    char *name;
};

TEST(AlHash, WalkMayFreeTheElementItStandsOn) {
    Owned sample{};
    al_hash_table *t =
        hash_create(AL_HASH_KEY_PTR, &sample.next, &sample.name, &sample, 3, nullptr);
    // Twenty elements in three buckets put at least seven into one chain, so the walk has to move
    // on from elements that have just been freed.
    for (int i = 0; i < 20; ++i) {
        auto *o = static_cast<Owned *>(std::calloc(1, sizeof(Owned)));
        o->name = strdup(("key" + std::to_string(i)).c_str());
        hash_insert(t, o);
    }
    int freed = 0;
    // The name goes first because its pointer is stored in the element. The walk has to fetch the
    // link before it calls this.
    auto free_it = [](void *e, void *arg) {
        auto *o = static_cast<Owned *>(e);
        std::free(o->name);
        std::free(o);  // the walk must not touch it again (ASan catches it when it does)
        ++*static_cast<int *>(arg);
        return 1;
    };
    EXPECT_EQ(hash_walk(free_it, t, &freed), 1);
    EXPECT_EQ(freed, 20);
}

TEST(AlHash, WalkStopsWhenCallbackSaysSo) {
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 7);
    // Sized up front: the table holds the addresses of the items, so the vector must not grow
    // after the first insert.
    std::vector<Item> items(10);
    std::vector<std::string> names;
    // All names are stored before any c_str() is taken. Growing the vector can move short strings,
    // whose characters sit inside the string object, and would leave the keys dangling.
    for (int i = 0; i < 10; ++i) names.push_back("n" + std::to_string(i));
    for (int i = 0; i < 10; ++i) {
        items[i] = Item{i, nullptr, names[i].c_str()};
        hash_insert(t, &items[i]);
    }
    int visited = 0;
    // Returns 0 on the third call, which ends the walk and becomes its result; the other seven
    // elements are not visited.
    auto third_stops = [](void *, void *arg) { return ++*static_cast<int *>(arg) == 3 ? 0 : 1; };
    EXPECT_EQ(hash_walk(third_stops, t, &visited), 0);
    EXPECT_EQ(visited, 3);

    // hash_next visits the same elements in the same order as the walk.
    std::vector<void *> walked, iterated;
    auto collect = [](void *e, void *arg) {
        static_cast<std::vector<void *> *>(arg)->push_back(e);
        return 1;
    };
    hash_walk(collect, t, &walked);
    // The position is kept by the caller: a null element starts the iteration, and each call uses
    // and updates `bucket` together with the element last returned.
    int bucket = -1;
    for (void *e = hash_next(nullptr, t, &bucket); e != nullptr; e = hash_next(e, t, &bucket))
        iterated.push_back(e);
    EXPECT_EQ(walked.size(), 10u);
    EXPECT_EQ(walked, iterated);
    EXPECT_EQ(hash_count(t), 10);
    // Buckets run from 0 to 6. The first number past them must give null and not a read beyond the
    // array.
    bucket = 7;  // out of range
    EXPECT_EQ(hash_next(&items[0], t, &bucket), nullptr);
}

TEST(AlHash, BucketCountsFromFlags) {
    struct Case {
        int flags;
        int asked;
        int expect;  // 0: creation refused
    };
    // The first-byte flag fixes the count at 128 whatever is asked for, so 0 is accepted with it
    // and refused without it.
    const Case cases[] = {
        {AL_HASH_KEY_PTR, 15, 15},
        {AL_HASH_KEY_PTR, 221, 221},
        {AL_HASH_KEY_PTR | AL_HASH_FIRST_BYTE, 15, 128},
        {AL_HASH_KEY_PTR | AL_HASH_FIRST_BYTE, 0, 128},
        {AL_HASH_KEY_PTR, 0, 0},
        {AL_HASH_KEY_PTR, -3, 0},
        {AL_HASH_KEY_PTR, 0x7fffffff, 0},
        {0, 15, 0},  // no way to find a key
    };
    for (const Case &c : cases) {
        al_hash_table *t = make_table(c.flags, c.asked);
        if (c.expect == 0) {
            EXPECT_EQ(t, nullptr) << c.flags << " " << c.asked;
        } else {
            ASSERT_NE(t, nullptr) << c.flags << " " << c.asked;
            EXPECT_EQ(t->bucket_count, c.expect);
        }
    }
    Item sample{};
    // With AL_HASH_KEY_FUNC the third argument is the key function itself; a null one leaves no
    // way to read a key.
    EXPECT_EQ(hash_create(AL_HASH_KEY_FUNC, &sample.next, nullptr, &sample, 15, nullptr), nullptr);
}

TEST(AlHash, FirstByteTableKeepsOneSortedChainPerLetter) {
    // The 3 is overridden by the flag. The bucket number is the code of the key's first byte,
    // which is why the chains below are addressed by 'm' and 'a'.
    al_hash_table *t = make_table(AL_HASH_KEY_PTR | AL_HASH_FIRST_BYTE, 3);
    const char *keys[] = {"mz", "ma", "m", "mm", "a"};
    Item items[5];
    for (int i = 0; i < 5; ++i) {
        items[i] = Item{i, nullptr, keys[i]};
        hash_insert(t, &items[i]);
    }
    EXPECT_EQ(chain(t, 'm'), (std::vector<std::string>{"m", "ma", "mm", "mz"}));
    EXPECT_EQ(chain(t, 'a'), (std::vector<std::string>{"a"}));
    EXPECT_EQ(hash_lookup(t, "mm", 1), &items[3]);
}

// Receives the start of the element and returns its key, so a table using it needs no key offset.
const char *key_of_inline(const void *e) {
    return static_cast<const InlineItem *>(e)->key;
}

TEST(AlHash, InlineKeysAndKeyFunction) {
    InlineItem sample{};
    al_hash_table *inl =
        hash_create(AL_HASH_KEY_INLINE, &sample.link, sample.key, &sample, 11, nullptr);
    al_hash_table *fn =
        hash_create(AL_HASH_KEY_FUNC, &sample.link, reinterpret_cast<const void *>(&key_of_inline),
                    &sample, 11, nullptr);
    ASSERT_NE(inl, nullptr);
    ASSERT_NE(fn, nullptr);
    InlineItem x{nullptr, nullptr, "nld"}, y{nullptr, nullptr, "eng"};
    hash_insert(inl, &x);
    hash_insert(inl, &y);
    EXPECT_EQ(hash_lookup(inl, "nld", 0), &x);
    EXPECT_EQ(hash_lookup_table_key(inl, "eng"), &y);
    EXPECT_EQ(hash_lookup(inl, "deu", 0), nullptr);
    // The elements have a single link field. They must leave the first table before they enter the
    // second, or its chains would run through links the other table has rewritten.
    hash_remove(inl, &x);
    hash_remove(inl, &y);
    hash_insert(fn, &x);
    hash_insert(fn, &y);
    EXPECT_EQ(hash_lookup(fn, "eng", 0), &y);
    EXPECT_EQ(hash_count(fn), 2);
}

// Hands out consecutive pieces of a fixed array and never takes any back. Sizes are rounded up to
// a multiple of 16, so 100 bytes use 112; a request that does not fit gets null.
void *own_allocator(size_t size) {
    static char arena[4096];
    static size_t used = 0;
    if (used + size > sizeof arena) return nullptr;
    void *p = arena + used;
    used += (size + 15) & ~size_t{15};
    std::memset(p, 0xAB, size);  // the table must still start with empty chains
    return p;
}

TEST(AlHash, CallerAllocator) {
    Item sample{};
    al_hash_table *t = hash_create(AL_HASH_KEY_PTR | AL_HASH_OWN_ALLOC, &sample.next, &sample.name,
                                   &sample, 19, own_allocator);
    ASSERT_NE(t, nullptr);
    // The allocator flag steers creation only and is not kept in the table's flags.
    EXPECT_EQ(t->flags, AL_HASH_KEY_PTR);
    EXPECT_EQ(hash_count(t), 0);
    // Asking for an own allocator without passing one is refused.
    EXPECT_EQ(hash_create(AL_HASH_KEY_PTR | AL_HASH_OWN_ALLOC, &sample.next, &sample.name, &sample,
                          19, nullptr),
              nullptr);
}

// Global because the callback receives nothing but a pointer.
int g_contents_freed = 0;
void count_contents(void *) {
    ++g_contents_freed;
}

TEST(AlHash, FreeTableReleasesEveryElement) {
    al_hash_table *t = make_table(AL_HASH_KEY_PTR, 5);
    for (int i = 0; i < 6; ++i) {
        // hash_free_table releases the elements itself, so they come from al_alloc as freeable
        // blocks and not from the stack as in the other tests. The names are literals, so the
        // callback has nothing to free.
        auto *e = static_cast<Item *>(
            al_alloc(sizeof(Item), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
        // Only two different keys, so the count of 6 also shows that elements sharing a key are
        // each released.
        e->name = i % 2 ? "odd" : "even";
        hash_insert(t, e);
    }
    g_contents_freed = 0;
    hash_free_table(t, count_contents);
    EXPECT_EQ(g_contents_freed, 6);
    free_perm_table(nullptr);  // ignored
}

}  // namespace
