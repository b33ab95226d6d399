// The ordered containers of the row sources: the sorted array map (row ordering, duplicate and
// group detection) and the skip list with its registered iterators (column-usage sets).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/ColumnUsageInfo.h"
#include "db/lib/sql/include/SL.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"
#include "db/lib/sql/include/SkipList.h"
#include "platform/al_env.h"
#include "support/khu_root.h"

namespace {

typedef SL<int, int> IntMap;

// Three-way order for the map: negative when the searched key sorts before the entry, positive
// when after, 0 when equal. It compares instead of subtracting, so extreme values cannot overflow.
int CompareInts(const int &key, const IntMap::Entry &e, void *) {
    return key < e.key ? -1 : (key > e.key ? 1 : 0);
}

// Each entry adds "key:value " with a trailing blank, so the expected strings end in a blank and
// an empty map gives "".
std::string Walk(IntMap &m) {
    std::string s;
    IntMap::Iterator it(m);
    for (int more = it.First(); more; more = it.Next())
        s += std::to_string(*it.Key()) + ":" + std::to_string(*it.Value()) + " ";
    return s;
}

// ---- sorted array map

TEST(SqlSL, KeysWalkInOrderAndMissingKeysThrow) {
    IntMap m(&CompareInts);
    EXPECT_THROW(m.Find(1), SLExNotExists);
    IntMap::Iterator empty(m);
    EXPECT_EQ(empty.First(), 0);
    EXPECT_EQ(empty.Position(), -1);
    m.Insert(5, 50);
    m.Insert(1, 10);
    m.Insert(3, 30);
    EXPECT_EQ(Walk(m), "1:10 3:30 5:50 ");
    EXPECT_EQ(*m.Find(3), 30);
    EXPECT_THROW(m.Find(4), SLExNotExists);
    // Next from position -1 (a new iterator, or one past the end) starts at the first entry.
    IntMap::Iterator it(m);
    EXPECT_EQ(it.Next(), 1);
    EXPECT_EQ(*it.Key(), 1);
    // These two steps go from key 1 over 3 to 5, the last entry, so the following Next runs off
    // the end and resets the position to -1.
    it.Next();
    it.Next();
    EXPECT_EQ(it.Next(), 0);
    EXPECT_EQ(it.Position(), -1);
    EXPECT_EQ(it.Next(), 1);
    EXPECT_EQ(it.Position(), 0);
}

TEST(SqlSL, EqualKeysAreRefusedOrKeptInInsertionOrder) {
    IntMap refuse(&CompareInts);
    refuse.Insert(5, 1);
    EXPECT_THROW(refuse.Insert(5, 2), SLExDuplicate);
    EXPECT_EQ(refuse.Count(), 1);
    EXPECT_EQ(*refuse.Find(5), 1);

    // Equal keys stay in the order they came in, wherever the later ones land in the tree.
    IntMap keep(&CompareInts);
    keep.AllowDuplicates();
    keep.Insert(9, 0);
    keep.Insert(1, 0);
    for (int v = 1; v <= 3; ++v) keep.Insert(5, v);
    // Adding 3 below the run of 5s and then a fourth 5 checks that the run keeps its order after
    // other keys have moved in around it.
    keep.Insert(3, 0);
    keep.Insert(5, 4);
    EXPECT_EQ(keep.Count(), 7);
    EXPECT_EQ(Walk(keep), "1:0 3:0 5:1 5:2 5:3 5:4 9:0 ");
    EXPECT_EQ(*keep.Find(5), 1);  // the first of the equal ones
}

// A large random fill, many keys repeated: the walk is sorted by key and, within a key, by
// insertion (what a stable sort of the rows gives); Find reaches every key.
TEST(SqlSL, ALargeFillIsAStableSort) {
    IntMap m(&CompareInts);
    m.AllowDuplicates();
    std::mt19937 random(7);
    std::vector<std::pair<int, int>> entries;
    for (int i = 0; i < 200000; ++i) {
        // Keys fall in 0 to 4999, about 40 entries for each. The value is the insertion index, so
        // within one key the values must rise along the walk.
        const int key = static_cast<int>(random() % 5000);
        m.Insert(key, i);
        entries.push_back({key, i});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    IntMap::Iterator it(m);
    size_t i = 0;
    for (int more = it.First(); more; more = it.Next(), ++i) {
        ASSERT_EQ(*it.Key(), entries[i].first) << i;
        ASSERT_EQ(*it.Value(), entries[i].second) << i;
        ASSERT_EQ(it.Position(), static_cast<int32_t>(i));
    }
    EXPECT_EQ(i, entries.size());
    // Find gives the first of the equal entries.
    for (size_t j = 0; j < entries.size(); ++j) {
        // True only at the start of each run of equal keys, whose value is the earliest insertion
        // and so the one Find must return.
        if (j == 0 || entries[j].first != entries[j - 1].first) {
            ASSERT_EQ(*m.Find(entries[j].first), entries[j].second) << j;
        }
    }
    // 5000 is one above the largest key the remainder can give.
    EXPECT_THROW(m.Find(5000), SLExNotExists);
}

TEST(SqlSL, WithoutAFunctionKeysCompareAsBytes) {
    IntMap m;
    m.Insert(1, 0);
    m.Insert(256, 0);  // bytes 00 01 .. sort before 01 00 ..
    // This order depends on a little-endian machine, where the low byte of an int comes first in
    // memory.
    EXPECT_EQ(Walk(m), "256:0 1:0 ");
    EXPECT_THROW(m.Insert(256, 1), SLExDuplicate);
}

// The system's use: row references into a spilling row buffer, ordered by the rows' values.
int CompareRows(const SQLVSBufferId &key, const SL<SQLVSBufferId, SQLVSBufferId>::Entry &e,
                void *userData) {
    // The user pointer is the row buffer given to the map's constructor. Keys are only references,
    // so both rows are fetched for each comparison. The first integer is copied out before the
    // second GetRow, so no row pointer has to stay valid across the two calls.
    auto *buffer = static_cast<SQLVSBuffer *>(userData);
    int a = buffer->GetRow(key)[0].GetInteger();
    int b = buffer->GetRow(e.key)[0].GetInteger();
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(SqlSL, OrdersRowsOfARowBuffer) {
    zdbtest::KhuRoot khu;
    set_khu_tmp(khu.at("tmp").c_str());
    SQLColumnDescriptor d("n", ZSQL_INTEGER, 4, 0, 1, 2, 1);
    SQLVSBuffer buffer(
        1, new SQLColumnDescriptor *[1] { &d });
    SL<SQLVSBufferId, SQLVSBufferId> groups(&CompareRows, &buffer);
    std::mt19937 rng(7);
    std::vector<int> distinct;
    int duplicates = 0;
    for (int i = 0; i < 400; ++i) {
        SQLValueStore v;
        // With 400 rows and only 250 possible values, at least 150 inserts must be refused as
        // duplicates.
        v.SetInteger(static_cast<int>(rng() % 250));
        // The row has to be in the buffer before the insert, because CompareRows reads the new
        // key's value through its id. A refused duplicate stays in the buffer but gets no entry in
        // the map.
        SQLVSBufferId id = buffer.AppendRow(&v);
        try {
            groups.Insert(id, SQLVSBufferId());
            distinct.push_back(v.GetInteger());
        } catch (const SLExDuplicate &) {
            ++duplicates;
        }
    }
    // Without a spill the test would not cover ordering by rows of a spilled buffer, so it stops
    // here if the fill was too small.
    ASSERT_EQ(buffer.IsSpilled(), 1);
    EXPECT_EQ(groups.Count() + duplicates, 400);
    std::sort(distinct.begin(), distinct.end());
    std::vector<int> walked;
    SL<SQLVSBufferId, SQLVSBufferId>::Iterator it(groups);
    for (int more = it.First(); more; more = it.Next()) {
        walked.push_back(buffer.GetRow(*it.Key())[0].GetInteger());
        EXPECT_EQ(it.Value()->GetKind(), 1);
    }
    EXPECT_EQ(walked, distinct);
}

// ---- skip list

typedef SkipList<int, int> IntList;
typedef SkipListIterator<int, int> IntIter;

std::string Walk(IntList *l) {
    IntIter it(l);
    std::string s;
    for (int more = it.First(); more; more = it.Next())
        s += std::to_string(*it.Key()) + ":" + std::to_string(*it.Value()) + " ";
    return s;
}

// Values are ten times their keys, so a pair torn apart by a split or join shows up in Walk. The
// caller owns the list.
IntList *Make(std::initializer_list<int> keys) {
    auto *l = new IntList(&ColumnUsageInfo::CompareColumnIds);
    for (int k : keys) l->Insert(k, k * 10);
    return l;
}

TEST(SqlSkipList, InsertFindAndWalk) {
    IntList l(&ColumnUsageInfo::CompareColumnIds);
    EXPECT_THROW(l.Find(1), SkipListExNotExists);
    IntIter empty(&l);
    EXPECT_EQ(empty.First(), 0);
    EXPECT_EQ(empty.Next(), 0);  // standing on no node
    l.Insert(3, 30);
    l.Insert(1, 10);
    l.Insert(2, 20);
    EXPECT_EQ(Walk(&l), "1:10 2:20 3:30 ");
    EXPECT_EQ(*l.Find(2), 20);
    // Missing keys on both sides: 4 lies past the last node, 0 before the first.
    EXPECT_THROW(l.Find(4), SkipListExNotExists);
    EXPECT_THROW(l.Find(0), SkipListExNotExists);
}

TEST(SqlSkipList, ExistingKeysByFlags) {
    // The flags decide what a second insert of key 5 does: with none it throws and the old value
    // stays, kReplace overwrites the value, and kDuplicates keeps both in insertion order. When
    // both flags are set, kDuplicates wins.
    struct Case {
        uint32_t flags;
        bool throws;
        const char *walk;
    } cases[] = {
        {0, true, "1:10 5:1 "},
        {IntList::kReplace, false, "1:10 5:2 "},
        {IntList::kDuplicates, false, "1:10 5:1 5:2 "},
        {IntList::kDuplicates | IntList::kReplace, false, "1:10 5:1 5:2 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        IntList l(&ColumnUsageInfo::CompareColumnIds);
        l.SetFlags(c.flags);
        l.Insert(5, 1);
        l.Insert(1, 10);
        if (c.throws)
            EXPECT_THROW(l.Insert(5, 2), SkipListExDuplicate);
        else
            l.Insert(5, 2);
        EXPECT_EQ(Walk(&l), c.walk);
    }
}

TEST(SqlSkipList, SplitBelowAndAboveAllKeys) {
    IntList *l = Make({4, 2, 8, 6});
    // Split keeps the keys below the given one and returns a new list with the rest, the given key
    // included. Here all four keys move, and the emptied list falls back to level 0.
    IntList *all = l->Split(1);
    EXPECT_EQ(Walk(l), "");
    EXPECT_EQ(l->Level(), 0);
    EXPECT_EQ(Walk(all), "2:20 4:40 6:60 8:80 ");
    IntList *none = all->Split(9);
    EXPECT_EQ(Walk(none), "");
    EXPECT_EQ(none->Level(), 0);
    EXPECT_EQ(Walk(all), "2:20 4:40 6:60 8:80 ");
    // A middle split, then joined back.
    IntList *upper = all->Split(5);
    EXPECT_EQ(Walk(all), "2:20 4:40 ");
    EXPECT_EQ(Walk(upper), "6:60 8:80 ");
    EXPECT_EQ(upper->Flags(), all->Flags());
    // Concatenate consumes its argument, which is why upper is not among the deletes below. All
    // its keys lie above those of the receiving list, so the joined list stays sorted.
    all->Concatenate(upper);
    EXPECT_EQ(Walk(all), "2:20 4:40 6:60 8:80 ");
    // Key 5 lands exactly at the seam between 4 and 6, so this insert and the finds after it
    // exercise the links that the join restored.
    all->Insert(5, 50);
    EXPECT_EQ(*all->Find(5), 50);
    EXPECT_EQ(*all->Find(8), 80);
    delete l;
    delete all;
    delete none;
}

TEST(SqlSkipList, IteratorsMoveWithTheirNodes) {
    // Splitting at 5 carries node 7 into the tail and its iterator with it; splitting at 9 leaves
    // both in the old list.
    for (int at : {5, 9}) {
        SCOPED_TRACE(at);
        IntList *l = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        IntIter on7(l), idle(l);
        on7.First();
        while (*on7.Key() != 7) on7.Next();
        IntList *tail = l->Split(at);
        EXPECT_EQ(on7.List(), at == 5 ? tail : l);
        EXPECT_EQ(idle.List(), l);  // standing on nothing: stays
        ASSERT_EQ(on7.Next(), 1);
        EXPECT_EQ(*on7.Key(), 8);
        l->Concatenate(tail);
        EXPECT_EQ(on7.List(), l);
        std::string rest;
        while (on7.Next()) rest += std::to_string(*on7.Key()) + " ";
        EXPECT_EQ(rest, "9 10 ");
        EXPECT_EQ(Walk(l), "1:10 2:20 3:30 4:40 5:50 6:60 7:70 8:80 9:90 10:100 ");
        // Both iterators are still in scope, so the list goes before they do. Deleting a list
        // clears the list pointer of its iterators, as AnIteratorMayOutliveItsList checks.
        delete l;
    }
}

TEST(SqlSkipList, TransformKeysRenumbersASplitTail) {
    IntList *l = Make({0, 1, 2, 3, 4, 5});
    IntList *right = l->Split(3);
    // Keys 3, 4 and 5 become 0, 1 and 2 while the values stay. A constant shift preserves the
    // order, so Find still works on the renumbered list.
    Increment back(-3);
    right->TransformKeys(back);
    EXPECT_EQ(Walk(right), "0:30 1:40 2:50 ");
    EXPECT_EQ(*right->Find(0), 30);
    // The shift is undone before joining; otherwise the tail's keys 0 to 2 would follow the same
    // keys in l.
    Increment forward(3);
    right->TransformKeys(forward);
    l->Concatenate(right);
    EXPECT_EQ(Walk(l), "0:0 1:10 2:20 3:30 4:40 5:50 ");
    delete l;
}

TEST(SqlSkipList, LevelsStayWithinSeventeenLinks) {
    IntList l(&ColumnUsageInfo::CompareColumnIds);
    const int n = 40000;
    // 7919 shares no factor with 40000, so the products visit each key from 0 to 39999 once, in
    // scattered order and without duplicates. The largest product, about 317 million, fits an int.
    for (int i = 0; i < n; ++i) l.Insert((i * 7919) % n, i);
    int above0 = 0, count = 0, previous = -1;
    // Link 0 joins all nodes, so following it counts the whole list. Starting previous at -1 lets
    // key 0 pass the strict order check.
    for (IntList::Node *node = l.FirstNode(); node != nullptr; node = node->forward[0], ++count) {
        ASSERT_GE(node->level, 0);
        ASSERT_LE(node->level, 16);
        ASSERT_GT(node->key, previous);
        previous = node->key;
        if (node->level > 0) ++above0;
    }
    EXPECT_EQ(count, n);
    EXPECT_LE(l.Level(), 16);
    EXPECT_GE(l.Level(), 1);
    // One node in four reaches level 1 (several thousand standard deviations apart otherwise).
    EXPECT_GT(above0, n / 5);
    // The bounds are 8000 and 12000 around an expected 10000 nodes.
    EXPECT_LT(above0, n * 3 / 10);
}

TEST(SqlSkipList, AnIteratorMayOutliveItsList) {
    auto *l = Make({1});
    auto *it = new IntIter(l);
    it->First();
    delete l;
    EXPECT_EQ(it->List(), nullptr);
    EXPECT_EQ(it->First(), 0);
    delete it;
}

// ---- column-usage sets

TEST(SqlColumnUsage, SetsReplaceUsagesAndMerge) {
    SQLRSSimplifyInfo info;
    ColumnUsageInfo *u = info.Usage();
    EXPECT_EQ(u->First(), 0);
    u->List()->Insert(4, ColumnUsage{0x1, 0});
    u->List()->Insert(2, ColumnUsage{0x2, 1});
    // The whole usage is replaced, not merged: column 4 ends with languages 8, not 1 | 8 = 9.
    u->List()->Insert(4, ColumnUsage{0x8, 2});  // replaces
    std::string s;
    for (int more = u->First(); more; more = u->Next())
        s += std::to_string(u->ColumnId()) + "/" + std::to_string(u->Usage()->languages) + "/" +
             std::to_string(u->Usage()->mark) + " ";
    EXPECT_EQ(s, "2/2/1 4/8/2 ");

    // Merge joins the language bits, 1 | 6 = 7 and 0x10 | 6 = 0x16. In these cases a mark already
    // set stays (a keeps 1), while a mark of 0 takes the other's (c gets 2).
    ColumnUsage a{0x1, 1}, b{0x6, 2}, c{0x10, 0};
    a.Merge(b);
    EXPECT_EQ(a.languages, 0x7u);
    EXPECT_EQ(a.mark, 1);
    c.Merge(b);
    EXPECT_EQ(c.languages, 0x16u);
    EXPECT_EQ(c.mark, 2);

    // A split tail adopted by a second set, renumbered from 0.
    ColumnUsageInfo right(u->List()->Split(3));
    // The split at 3 left column 2 behind and moved column 4, which the shift turns into 1.
    Increment shift(-3);
    right.List()->TransformKeys(shift);
    ASSERT_EQ(right.First(), 1);
    EXPECT_EQ(right.ColumnId(), 1);
    // The set's own cursor already stands on column 1, so the replaced usage is visible without
    // calling First again. It also shows that the split-off list still replaces existing keys.
    right.List()->Insert(1, ColumnUsage{0, 5});
    EXPECT_EQ(right.Usage()->mark, 5);
}

}  // namespace
