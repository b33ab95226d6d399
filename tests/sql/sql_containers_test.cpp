// The engine's containers: counted references, the linked list with its cursor, the growable
// array, fixed stacks and the prime-sized hash table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/al_crc32.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/Hash.h"
#include "db/lib/sql/include/List.h"
#include "db/lib/sql/include/RefPtr.h"
#include "db/lib/sql/include/Stack.h"

namespace {

// Objects that record their destruction, deleted through a virtual destructor like the engine's
// expressions.
struct Probe {
    explicit Probe(int id) : id(id) {}
    virtual ~Probe() { deleted.push_back(id); }
    int id;
    // Ids are added in the order of destruction, so tests can check the sequence as well as the
    // number of deletions. The vector is shared by all probes.
    static std::vector<int> deleted;
};
std::vector<int> Probe::deleted;

// A value element that counts live copies.
struct Tracked {
    explicit Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked &o) : value(o.value) { ++live; }
    // Assignment changes the value of an object that already exists, so it must leave the live
    // count alone.
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { --live; }
    int value;
    static int live;
};
int Tracked::live = 0;

class SqlContainers : public ::testing::Test {
  protected:
    // Both records are static and outlive a test; without this reset, one test's deletions would
    // show up in the next when they share a process.
    void SetUp() override {
        Probe::deleted.clear();
        Tracked::live = 0;
    }
};

typedef RefPtr<Probe> ProbeRef;

ProbeRef MakeRef(int id) {
    ProbeRef r;
    // New makes r the first holder of the probe. Once the function has returned, the caller's
    // reference is the only one left, so counts in the tests start from 1.
    r.New(new Probe(id));
    return r;
}

// ---- counted references

TEST_F(SqlContainers, RefPtrDeletesAtTheLastReleaseInAnyOrder) {
    // The three orders let the original holder go first, last and in the middle, so no holder may
    // count as the owner.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
    for (const auto &order : orders) {
        Probe::deleted.clear();
        ProbeRef *holders[3];
        // The holders are allocated singly so that they can be destroyed in a chosen order; local
        // variables would always go in reverse order of declaration. The third is copied from the
        // second, so a copy of a copy must join the same count.
        holders[0] = new ProbeRef(MakeRef(7));
        holders[1] = new ProbeRef(*holders[0]);
        holders[2] = new ProbeRef(*holders[1]);
        EXPECT_EQ(holders[0]->RefCount(), 3);
        delete holders[order[0]];
        delete holders[order[1]];
        EXPECT_TRUE(Probe::deleted.empty());
        delete holders[order[2]];
        EXPECT_EQ(Probe::deleted, std::vector<int>{7});
    }
}

TEST_F(SqlContainers, RefPtrAssignment) {
    ProbeRef a = MakeRef(1);
    ProbeRef &self = a;
    // Assigning a holder to itself with a count of 1 is the risky case: releasing the old target
    // before taking the new one would delete the probe.
    a = self;
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_TRUE(Probe::deleted.empty());

    ProbeRef b = a;
    b = a;  // a holder of the same block
    EXPECT_EQ(a.RefCount(), 2);

    ProbeRef c = MakeRef(2);
    // b leaves probe 1, whose count drops from 2 to 1, and joins probe 2, whose count rises from 1
    // to 2.
    b = c;
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(c.RefCount(), 2);
    // a is the last holder of probe 1, so assigning a null reference deletes it at once.
    a = ProbeRef();
    EXPECT_EQ(Probe::deleted, std::vector<int>{1});
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(a.Ptr(), nullptr);
    EXPECT_EQ(b->id, 2);
    a.ReleaseRef();       // releasing a null holder does nothing
    b.New(new Probe(3));  // b lets go of 2 (still held by c)
    EXPECT_EQ(Probe::deleted, std::vector<int>{1});
    EXPECT_EQ(b->id, 3);
}

// ---- linked list

std::vector<int> Walk(List<int> &list) {
    std::vector<int> seen;
    // First and Next return nonzero while the cursor stands on an element. The walk uses the
    // list's own cursor, so a caller's position is lost after this call.
    for (int more = list.First(); more; more = list.Next()) seen.push_back(*list.Current());
    return seen;
}

TEST_F(SqlContainers, ListAppendPrependAndWalk) {
    List<int> list;
    EXPECT_EQ(list.First(), 0);
    EXPECT_EQ(list.Count(), 0);
    list.Append(1);
    list.Append(2);
    list.Append(3);
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3}));
    list.Prepend(0);
    EXPECT_EQ(Walk(list), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(list.Count(), 4);

    List<int> prepended;
    // Prepending to an empty list has to set its tail as well; otherwise the Append two lines down
    // would not land behind 2.
    prepended.Prepend(2);
    prepended.Prepend(1);
    prepended.Append(3);
    EXPECT_EQ(Walk(prepended), (std::vector<int>{1, 2, 3}));

    // The copy has nodes of its own: replacing the first element of list by 9 must leave the copy
    // starting with 0.
    List<int> copy(list);
    list.First();
    list.SetCurrent(9);
    EXPECT_EQ(Walk(list), (std::vector<int>{9, 1, 2, 3}));
    EXPECT_EQ(Walk(copy), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(SqlContainers, ListRemovalDuringAWalk) {
    struct Case {
        const char *name;
        bool (*remove)(int value);
        std::vector<int> left;
    };
    const Case cases[] = {
        {"every element", [](int) { return true; }, {}},
        {"odd elements", [](int v) { return v % 2 == 1; }, {0, 2, 4}},
        {"first", [](int v) { return v == 0; }, {1, 2, 3, 4}},
        {"last", [](int v) { return v == 4; }, {0, 1, 2, 3}},
        {"none", [](int) { return false; }, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        {
            List<Tracked> list;
            for (int i = 0; i < 5; ++i) list.Append(Tracked(i));
            std::vector<int> visited;
            int more = list.First();
            while (more) {
                int value = list.Current()->value;
                visited.push_back(value);
                if (c.remove(value)) {
                    // The live count is taken just before the removal, to show that RemoveCurrent
                    // only unlinks the node and that the following Next frees it.
                    int live = Tracked::live;
                    list.RemoveCurrent();
                    // Still readable until the cursor moves, and not yet freed.
                    EXPECT_EQ(list.Current()->value, value);
                    EXPECT_EQ(Tracked::live, live);
                    more = list.Next();
                    EXPECT_EQ(Tracked::live, live - 1) << c.name;
                } else {
                    more = list.Next();
                }
            }
            // All five elements must be visited in every case, so a removal neither skips the
            // successor nor ends the walk early.
            EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
            EXPECT_EQ(list.Count(), static_cast<int>(c.left.size())) << c.name;
            EXPECT_EQ(Tracked::live, static_cast<int>(c.left.size())) << c.name;
            std::vector<int> left;
            for (int m = list.First(); m; m = list.Next()) left.push_back(list.Current()->value);
            EXPECT_EQ(left, c.left) << c.name;
            // Appending after removals links behind the remaining tail.
            list.Append(Tracked(9));
            left.clear();
            for (int m = list.First(); m; m = list.Next()) left.push_back(list.Current()->value);
            std::vector<int> expected = c.left;
            expected.push_back(9);
            EXPECT_EQ(left, expected) << c.name;
        }
        EXPECT_EQ(Tracked::live, 0) << c.name;
    }
}

TEST_F(SqlContainers, ListDestroyedOnARemovedNodeFreesItOnce) {
    {
        List<Tracked> list;
        list.Append(Tracked(1));
        list.Append(Tracked(2));
        list.First();
        list.Next();
        // The cursor stands on the second and last node. Count drops to 1 at once while two
        // objects stay alive, and the list is then destroyed without another cursor move, so its
        // destructor has to free the unlinked node too.
        list.RemoveCurrent();
        list.RemoveCurrent();  // a second removal at the same position does nothing
        EXPECT_EQ(list.Count(), 1);
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(SqlContainers, ListOwnershipByElementKind) {
    // A list of plain pointers does not own what they point to: after the list is gone, both
    // probes still exist and the test deletes them itself.
    Probe *pointees[2] = {new Probe(1), new Probe(2)};
    {
        List<Probe *> pointers;
        pointers.Append(pointees[0]);
        pointers.Append(pointees[1]);
        pointers.First();
        EXPECT_EQ(*pointers.Current(), pointees[0]);
    }
    EXPECT_TRUE(Probe::deleted.empty());
    delete pointees[0];
    delete pointees[1];
    Probe::deleted.clear();

    {
        List<Tracked> values;
        values.Append(Tracked(1));
        values.Prepend(Tracked(2));
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 0);

    ProbeRef kept = MakeRef(10);
    {
        List<ProbeRef> refs;
        refs.Append(kept);
        refs.Append(MakeRef(11));
        refs.Append(MakeRef(12));
        EXPECT_EQ(kept.RefCount(), 2);
        refs.First();
        refs.Next();
        // Three references to probe 10 remain afterwards: kept, the first node and this one.
        refs.SetCurrent(kept);  // releases 11, adds a reference to 10
        EXPECT_EQ(Probe::deleted, std::vector<int>{11});
        EXPECT_EQ(kept.RefCount(), 3);
        refs.Next();
        refs.RemoveCurrent();  // 12 goes when the cursor leaves it
        EXPECT_EQ(Probe::deleted, std::vector<int>{11});
        refs.Next();
        EXPECT_EQ(Probe::deleted, (std::vector<int>{11, 12}));
    }
    // Destroying the list released the two nodes that held probe 10, leaving kept alone.
    EXPECT_EQ(kept.RefCount(), 1);
    EXPECT_EQ(Probe::deleted, (std::vector<int>{11, 12}));
}

// ---- growable array

std::vector<int> CapacitySteps(Array<int> &array, int appends) {
    // The starting capacity is recorded before the first append, which is why the expected lists
    // begin with 0: even Array(4) reserves nothing until something is appended.
    std::vector<int> steps{array.Capacity()};
    for (int i = 0; i < appends; ++i) {
        array.Append(i);
        if (array.Capacity() != steps.back()) steps.push_back(array.Capacity());
    }
    return steps;
}

TEST_F(SqlContainers, ArrayGrowth) {
    Array<int> standard;
    EXPECT_EQ(standard.Items(), nullptr);
    // From 10 on, each step adds 30 percent and drops the fraction: 13 * 1.3 = 16.9 gives 16, and
    // 91 * 1.3 = 118.3 gives 118. The 118 appends fill the last size exactly.
    EXPECT_EQ(CapacitySteps(standard, 118),
              (std::vector<int>{0, 10, 13, 16, 20, 26, 33, 42, 54, 70, 91, 118}));
    for (int i = 0; i < 118; ++i) ASSERT_EQ(standard[i], i);

    Array<int> small(4);
    // The small sizes double, 4 to 8 to 16; the seventeenth append then takes the 30 percent step,
    // 16 * 1.3 = 20.8, to 20.
    EXPECT_EQ(CapacitySteps(small, 17), (std::vector<int>{0, 4, 8, 16, 20}));

    Array<int> eleven;
    EXPECT_EQ(CapacitySteps(eleven, 11), (std::vector<int>{0, 10, 13}));
}

TEST_F(SqlContainers, ArrayOfStringsSurvivesGrowthAndSelfAppend) {
    Array<String> names;
    // Ten strings fill the first block exactly, so the next append has to move to a larger one.
    for (int i = 0; i < 10; ++i) names.Append(String(std::to_string(i).c_str()));
    ASSERT_EQ(names.Capacity(), 10);
    // The argument refers to an element in the block being replaced, so it must be copied before
    // that block is given up.
    names.Append(names[3]);  // grows while copying one of its own elements
    names.Set(0, String("zero"));
    EXPECT_EQ(names.Count(), 11);
    EXPECT_STREQ(names[0].Text(), "zero");
    EXPECT_STREQ(names[9].Text(), "9");
    EXPECT_STREQ(names[10].Text(), "3");
}

TEST_F(SqlContainers, ArrayClearAndTruncate) {
    Array<ProbeRef> refs;
    for (int i = 0; i < 4; ++i) refs.Append(MakeRef(i));
    ProbeRef shared = refs[1];
    // The casts serve only to compare addresses: the block's address is kept to show later that
    // Clear retains the storage and that the next append uses it again.
    Probe *const *block = reinterpret_cast<Probe *const *>(refs.Items());

    refs.Truncate(4);
    EXPECT_TRUE(Probe::deleted.empty());
    // Elements are destroyed from the end, 3 before 2. Truncating to the present count, as above,
    // destroys nothing.
    refs.Truncate(2);
    EXPECT_EQ(Probe::deleted, (std::vector<int>{3, 2}));
    refs.Clear();  // 1 is still shared
    EXPECT_EQ(Probe::deleted, (std::vector<int>{3, 2, 0}));
    EXPECT_EQ(refs.Count(), 0);
    EXPECT_EQ(refs.Capacity(), 10);
    refs.Append(shared);
    EXPECT_EQ(reinterpret_cast<Probe *const *>(refs.Items()), block);
    EXPECT_EQ(shared.RefCount(), 2);
    refs.Truncate(0);
    EXPECT_EQ(shared.RefCount(), 1);
}

// ---- fixed stacks

TEST_F(SqlContainers, FixedStackRefusesToGrow) {
    PtrStack<int> stack(100);
    int items[101] = {};
    for (int i = 0; i < 100; ++i) stack.Push(&items[i]);
    // A refused push must leave the stack as it was: count still 100, and the top still item 99.
    EXPECT_THROW(stack.Push(&items[100]), StackExOverflow);
    EXPECT_EQ(stack.Count(), 100);
    EXPECT_EQ(stack.Top(), &items[99]);
    for (int i = 99; i >= 0; --i) EXPECT_EQ(stack.Pop(), &items[i]);
    EXPECT_THROW(stack.Pop(), StackExUnderflow);
    EXPECT_THROW(stack.Top(), StackExUnderflow);
    EXPECT_EQ(stack.Count(), 0);

    // A stack of size zero can be made; its first push is the one that throws.
    PtrStack<int> none(0);
    EXPECT_THROW(none.Push(&items[0]), StackExOverflow);
}

TEST_F(SqlContainers, DeletingStackDeletesWhatIsLeftTopFirst) {
    {
        PtrDelStack<Probe> stack(100);
        for (int i = 1; i <= 4; ++i) stack.Push(new Probe(i));
        // Pop hands the probe over to the caller, who deletes it. The destructor then deals with
        // 3, 2 and 1 only, so 4 is not deleted twice.
        delete stack.Pop();  // 4, taken off by its user
    }
    EXPECT_EQ(Probe::deleted, (std::vector<int>{4, 3, 2, 1}));
}

// ---- hash table

TEST_F(SqlContainers, HashBucketCountsArePrimesFromTheTable) {
    // The request is rounded up to a size in the table: 13 stays 13 and 14 becomes 23. Small and
    // negative requests get the minimum of 13, and a request above the largest size gets that
    // largest size, which is then lower than what was asked for.
    const int cases[][2] = {{-5, 13},
                            {2, 13},
                            {13, 13},
                            {14, 23},
                            {54, 97},
                            {200, 383},
                            {400, 769},
                            {2000, 3067},
                            {1000000, 1572869},
                            {805306357, 805306357},
                            {900000000, 805306357}};
    for (const auto &c : cases) EXPECT_EQ(HashBucketCountFor(c[0]), c[1]) << c[0];
    Hash<int, int> table(54);
    EXPECT_EQ(table.BucketCount(), 97);
}

TEST_F(SqlContainers, HashFindInsertRemove) {
    // A request for 2 gives 13 buckets, so keys 5, 18 and 31 all fall into bucket 5 and have to be
    // told apart by comparing keys along the chain.
    Hash<int, int> table(2);
    EXPECT_EQ(table.First(), 0);
    EXPECT_THROW(table.Find(5), HashExNotExists);
    EXPECT_THROW(table.Remove(5), HashExNotExists);

    table.Insert(5, 50);
    table.Insert(5 + 13, 180);  // same bucket
    EXPECT_EQ(*table.Find(5), 50);
    EXPECT_EQ(*table.Find(18), 180);
    *table.Find(5) = 51;  // changed in place
    EXPECT_EQ(*table.Find(5), 51);
    EXPECT_THROW(table.Find(31), HashExNotExists);  // same bucket, absent
    EXPECT_EQ(*table.Find(18), 180);

    table.Insert(5, 52);  // an equal key: the newest is met first
    EXPECT_EQ(*table.Find(5), 52);
    // Remove takes only the newest entry with this key, so the older one, with value 51, becomes
    // visible again.
    table.Remove(5);
    EXPECT_EQ(*table.Find(5), 51);
    table.Remove(5);
    EXPECT_THROW(table.Find(5), HashExNotExists);
    EXPECT_EQ(*table.Find(18), 180);
    // As unsigned, -1 is 4294967295, which falls into bucket 8 of 13. A signed remainder would be
    // -1, outside the bucket array.
    table.Insert(-1, 7);  // hashed as unsigned
    EXPECT_EQ(*table.Find(-1), 7);
}

TEST_F(SqlContainers, HashWalkVisitsEachNodeInBucketOrder) {
    Hash<int, int> table(13);
    std::vector<std::vector<int>> byBucket(13);
    for (int key = 0; key < 40; ++key) {
        table.Insert(key, key * 10);
        // This model puts each key at the front of its bucket, as Insert does: bucket 0 ends up as
        // 39, 26, 13, 0.
        byBucket[key % 13].insert(byBucket[key % 13].begin(), key);  // newest first
    }
    std::vector<int> expected;
    for (const auto &bucket : byBucket)
        expected.insert(expected.end(), bucket.begin(), bucket.end());
    std::vector<int> walked;
    for (int more = table.First(); more; more = table.Next()) {
        // Current and CurrentKey must speak of the same node; the factor of 10 ties each value to
        // its key.
        EXPECT_EQ(*table.Current(), table.CurrentKey() * 10);
        walked.push_back(table.CurrentKey());
    }
    EXPECT_EQ(walked, expected);
}

TEST_F(SqlContainers, HashHoldsFarMoreEntriesThanBuckets) {
    // The bucket count is fixed: chains grow instead.
    Hash<int, int> ints(2);
    Hash<String, int> texts(2);
    for (int i = 0; i < 5000; ++i) {
        // 7919 leaves remainder 2 when divided by 13, so the keys spread over all the buckets, and
        // the largest product, about 39.6 million, fits in an int. Chains average about 385
        // entries.
        ints.Insert(i * 7919, i);
        texts.Insert(String(std::to_string(i).c_str()), i);
    }
    EXPECT_EQ(ints.BucketCount(), 13);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(*ints.Find(i * 7919), i);
        ASSERT_EQ(*texts.Find(String(std::to_string(i).c_str())), i);
    }
    int walked = 0;
    for (int more = texts.First(); more; more = texts.Next()) ++walked;
    EXPECT_EQ(walked, 5000);
}

TEST_F(SqlContainers, HashRemovingTheWalkNodeContinuesWithItsSuccessor) {
    Hash<int, int> table(13);
    for (int key = 0; key < 40; ++key) table.Insert(key, key);
    std::vector<int> visited;
    for (int more = table.First(); more; more = table.Next()) {
        int key = table.CurrentKey();
        visited.push_back(key);
        // The node under the cursor is removed in the middle of the walk. The next call to Next
        // must still reach the node behind it, without reading the removed one and without
        // skipping or repeating a key.
        if (key % 2 == 0) table.Remove(key);
    }
    EXPECT_EQ(visited.size(), 40u);
    int left = 0;
    for (int more = table.First(); more; more = table.Next()) {
        EXPECT_EQ(table.CurrentKey() % 2, 1);
        ++left;
    }
    // Of the keys 0 to 39, the 20 even ones were removed during the first walk.
    EXPECT_EQ(left, 20);
}

TEST_F(SqlContainers, HashKeysOfEachKind) {
    {
        Hash<String, ProbeRef> schemas(200);
        EXPECT_EQ(schemas.BucketCount(), 383);
        schemas.Insert(String("ttdsls040"), MakeRef(1));
        schemas.Insert(String("ttdsls041"), MakeRef(2));
        EXPECT_EQ((*schemas.Find(String("ttdsls040")))->id, 1);
        // The plain literal is converted to a String for the lookup.
        EXPECT_EQ((*schemas.Find("ttdsls041"))->id, 2);
        // A key that is only the beginning of a stored one must not match.
        EXPECT_THROW(schemas.Find(String("ttdsls04")), HashExNotExists);
        // The table held the only reference to probe 1, so removing the entry deletes the probe
        // immediately.
        schemas.Remove(String("ttdsls040"));
        EXPECT_EQ(Probe::deleted, std::vector<int>{1});
    }
    EXPECT_EQ(Probe::deleted, (std::vector<int>{1, 2}));  // the value destructors ran

    // Pointers hash by all eight bytes: values that differ above bit 31 hash apart.
    void *low = reinterpret_cast<void *>(uintptr_t(0x100000010));
    void *high = reinterpret_cast<void *>(uintptr_t(0x200000010));
    EXPECT_EQ(HashKeyTraits<void *>::Hash(low), al_crc32(&low, 8));
    // Both pointers have 0x00000010 in their low 32 bits, so a hash over those alone would be
    // equal for the two.
    EXPECT_NE(HashKeyTraits<void *>::Hash(low), HashKeyTraits<void *>::Hash(high));
    Hash<void *, int> iterators(2);
    iterators.Insert(low, 1);
    iterators.Insert(high, 2);
    EXPECT_EQ(*iterators.Find(low), 1);
    EXPECT_EQ(*iterators.Find(high), 2);

    // Int-array keys compare by content.
    Array<int> key1, key2, other;
    // key1 and key2 are separate arrays holding 3, 1, 4, while other holds 4, 2, 5.
    for (int v : {3, 1, 4}) key1.Append(v), key2.Append(v), other.Append(v + 1);
    // The twelve bytes are the three four-byte elements; the hash is taken over them and not over
    // the array object or its address.
    EXPECT_EQ(HashKeyTraits<Array<int> *>::Hash(&key1), al_crc32(key1.Items(), 12));
    Hash<Array<int> *, int> clones(54);
    // The table keeps the pointer but hashes and compares what it points to, so the array must
    // stay alive and unchanged while it serves as a key. That is also why &key2 finds the entry
    // stored under &key1.
    clones.Insert(&key1, 99);
    EXPECT_EQ(*clones.Find(&key2), 99);
    EXPECT_THROW(clones.Find(&other), HashExNotExists);
}

}  // namespace
