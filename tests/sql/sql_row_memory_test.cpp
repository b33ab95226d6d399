// The rows a sort, a DISTINCT projection or a hash join keeps in memory: each kept row holds the
// values it was given for as long as the memory keeps it, whatever was kept, dropped or cleared
// around it (rows of many sizes, rows larger than a block, the last row dropped and its room
// taken again), and the budget refuses rows once they would exceed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// The values of one row: an integer each, and a text in the stores at odd positions.
struct RowValues {
    std::vector<int> numbers;
    std::vector<std::string> texts;
};

RowValues MakeRow(int seed, int count) {
    RowValues r;
    for (int c = 0; c < count; ++c) {
        r.numbers.push_back(seed * 1000 + c);
        r.texts.push_back(c % 2 == 1 ? std::string(static_cast<size_t>(seed % 40), 'a' + c % 26)
                                     : std::string());
    }
    return r;
}

// Keeps `values` as a row (the first half of the stores as `first`, the rest as `second`).
SQLValueStore *KeepRow(SQLRSRowMemory &memory, const RowValues &values) {
    const int count = static_cast<int>(values.numbers.size());
    std::vector<SQLValueStore> stores(static_cast<size_t>(count));
    std::vector<SQLValueStore *> pointers;
    for (int c = 0; c < count; ++c) {
        SQLValueStore &s = stores[static_cast<size_t>(c)];
        if (c % 2 == 1)
            s.SetString(static_cast<int>(values.texts[static_cast<size_t>(c)].size()),
                        values.texts[static_cast<size_t>(c)].c_str());
        else
            s.SetInteger(values.numbers[static_cast<size_t>(c)]);
        pointers.push_back(&s);
    }
    const int n1 = count / 2;
    return memory.Keep(pointers.data(), n1, pointers.data() + n1, count - n1);
}

void ExpectRow(const SQLValueStore *row, const RowValues &values) {
    for (size_t c = 0; c < values.numbers.size(); ++c) {
        SCOPED_TRACE(c);
        if (c % 2 == 1)
            EXPECT_EQ(std::string(row[c].GetString(), static_cast<size_t>(row[c].GetLength())),
                      values.texts[c]);
        else
            EXPECT_EQ(row[c].GetInteger(), values.numbers[c]);
    }
}

// Restores the process-wide budget a test changes.
class SqlRowMemory : public ::testing::Test {
  protected:
    void TearDown() override { SQLRSRowMemory::SetBudget(saved_); }
    const int64_t saved_ = SQLRSRowMemory::Budget();
};

TEST_F(SqlRowMemory, KeptRowsHoldTheirValuesAcrossBlocksDropsAndClears) {
    SQLRSRowMemory memory;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Rows of 1 to 7 stores, many blocks' worth, with a row of 3000 stores (larger than any
        // block) among them; every other row dropped again and the next one kept in its room.
        std::vector<const SQLValueStore *> rows;
        std::vector<RowValues> expected;
        for (int i = 0; i < 3000; ++i) {
            const RowValues values = MakeRow(i, i == 1500 ? 3000 : 1 + i % 7);
            if (i % 2 == 1) {
                const int64_t before = memory.Used();
                ASSERT_NE(KeepRow(memory, MakeRow(i + 100000, 1 + (i * 3) % 7)), nullptr);
                memory.DropLast();
                EXPECT_EQ(memory.Used(), before);
            }
            const SQLValueStore *row = KeepRow(memory, values);
            ASSERT_NE(row, nullptr);
            rows.push_back(row);
            expected.push_back(values);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectRow(rows[i], expected[i]);
        }
        EXPECT_GT(memory.Used(), 0);
        memory.Clear();
        EXPECT_EQ(memory.Used(), 0);
    }
}

TEST_F(SqlRowMemory, TheBudgetRefusesRowsOnceFullUntilCleared) {
    SQLRSRowMemory::SetBudget(4096);
    SQLRSRowMemory memory;
    std::vector<const SQLValueStore *> rows;
    for (int i = 0; i < 1000; ++i) {
        const SQLValueStore *row = KeepRow(memory, MakeRow(i, 3));
        if (row == nullptr) break;
        rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(rows.size(), 1000u);
    EXPECT_LE(memory.Used(), 4096);
    // Full from the first refusal on, even for a row that would fit.
    EXPECT_EQ(KeepRow(memory, MakeRow(1, 1)), nullptr);
    for (size_t i = 0; i < rows.size(); ++i) ExpectRow(rows[i], MakeRow(static_cast<int>(i), 3));
    memory.Clear();
    const SQLValueStore *row = KeepRow(memory, MakeRow(7, 3));
    ASSERT_NE(row, nullptr);
    ExpectRow(row, MakeRow(7, 3));
}

}  // namespace
