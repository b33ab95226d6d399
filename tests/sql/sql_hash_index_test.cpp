// The hash index of the hash join and of IN over a kept subquery: every row added under a hash is
// found under it, in the order it was added, whatever other hashes share its bucket; a hash never
// added finds nothing; a cleared index is filled again from nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSHashIndex.h"

namespace {

// The rows First and Next give for `hash`.
std::vector<uint32_t> Found(const SQLRSHashIndex &index, uint64_t hash) {
    std::vector<uint32_t> rows;
    uint32_t cursor = 0, row = 0;
    for (bool more = index.First(hash, &cursor, &row); more; more = index.Next(hash, &cursor, &row))
        rows.push_back(row);
    return rows;
}

// Adds the hashes (row i under hashes[i]), finishes, and checks every hash's rows against the
// order of adding.
void CheckFilled(SQLRSHashIndex &index, const std::vector<uint64_t> &hashes) {
    std::map<uint64_t, std::vector<uint32_t>> expected;
    for (size_t i = 0; i < hashes.size(); ++i) {
        index.Add(hashes[i], static_cast<uint32_t>(i));
        expected[hashes[i]].push_back(static_cast<uint32_t>(i));
    }
    index.Finish();
    EXPECT_EQ(index.Count(), hashes.size());
    for (const auto &[hash, rows] : expected) EXPECT_EQ(Found(index, hash), rows) << hash;
}

TEST(SqlHashIndex, RowsOfEachHashInTheOrderAdded) {
    std::mt19937_64 random(7);
    const struct {
        const char *name;
        std::vector<uint64_t> hashes;
    } cases[] = {
        {"one row", {42}},
        {"duplicates between others", {5, 9, 5, 5, 1, 9, 5}},
        // Hashes that differ only above the bits a small table uses, and hashes alike in their
        // low bits: both share buckets and are told apart by their whole hash.
        {"high bits only", {1ull << 60, 2ull << 60, 3ull << 60, 1ull << 60, 0, 2ull << 60}},
        {"equal low bits", {0x100, 0x200, 0x300, 0x100, 0x400, 0x200, 0x100}},
        {"zero and all ones", {0, ~0ull, 0, ~0ull - 1, ~0ull}},
        {"many rows, few hashes",
         [&] {
             std::vector<uint64_t> h;
             for (int i = 0; i < 5000; ++i) h.push_back(random() % 37);
             return h;
         }()},
        {"many distinct",
         [&] {
             std::vector<uint64_t> h;
             for (int i = 0; i < 20000; ++i) h.push_back(random());
             return h;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SQLRSHashIndex index;
        CheckFilled(index, c.hashes);
        // Hashes never added find nothing, whether their bucket holds others or not.
        for (uint64_t absent : {uint64_t{6}, uint64_t{0x500}, uint64_t{4ull << 60}, uint64_t{77}}) {
            if (std::find(c.hashes.begin(), c.hashes.end(), absent) != c.hashes.end()) continue;
            EXPECT_TRUE(Found(index, absent).empty()) << absent;
        }
    }
}

TEST(SqlHashIndex, EmptyAndRefilledIndex) {
    SQLRSHashIndex index;
    uint32_t cursor = 0, row = 0;
    EXPECT_FALSE(index.First(3, &cursor, &row));
    index.Finish();
    EXPECT_FALSE(index.First(3, &cursor, &row));
    EXPECT_EQ(index.Count(), 0u);

    CheckFilled(index, {3, 4, 3});
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_TRUE(Found(index, 3).empty());
    // The second fill knows nothing of the first.
    CheckFilled(index, {4, 8, 4});
    EXPECT_TRUE(Found(index, 3).empty());
    // A large fill after a small one and a small one after it: the buckets are made anew for each
    // fill's size, and no row of an earlier fill is found in a later one.
    std::vector<uint64_t> many;
    for (uint64_t i = 0; i < 5000; ++i) many.push_back(i * 0x10001 + 1);
    index.Clear();
    CheckFilled(index, many);
    EXPECT_TRUE(Found(index, 4).empty());
    index.Clear();
    CheckFilled(index, {8, 8});
    EXPECT_TRUE(Found(index, many.back()).empty());
    EXPECT_TRUE(Found(index, many.front()).empty());
}

}  // namespace
