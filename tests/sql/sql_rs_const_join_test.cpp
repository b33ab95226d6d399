// The constant left outer join row source: the input rows that satisfy its condition, or one row
// of NULLs (an array keeping its depth) when none does, the same after each Exec; optimised over
// an input that takes the condition, and over one that leaves it in a filter, with the same rows.
#include <gtest/gtest.h>

#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

using Strings = std::vector<std::string>;

class SqlRsConstJoin : public zdbtest::KhuTest {
  protected:
    // t(a, b): (1,10), (2,20), (NULL,30); comparisons taken by the table when `takes`.
    Table *MakeTable(bool takes) {
        Accepts accepts;
        accepts.comparisons = takes;
        table = new Table({IntColumn("a"), IntColumn("b")},
                          {{1, 10}, {2, 20}, {Value::Null(ZSQL_INTEGER), 30}}, accepts, &seen);
        return table;
    }
    Seen seen;
    Table *table = nullptr;
};

TEST_F(SqlRsConstJoin, MatchingRowsOrOneRowOfNullsOnEveryPath) {
    const struct {
        int oper;
        int value;
        Strings rows;
    } cases[] = {
        {SQL_COMP_EQ, 2, {"2,20"}},
        {SQL_COMP_EQ, 9, {"NULL,NULL"}},
        {SQL_COMP_GT, 0, {"1,10", "2,20"}},
    };
    for (const auto &c : cases) {
        for (int path = 0; path < 3; ++path) {
            SCOPED_TRACE(std::to_string(c.value) + " path " + std::to_string(path));
            seen = Seen();
            Table *t = MakeTable(path == 1);
            SQLRowSource *tree =
                new SQLRSConstLeftOuterJoin(t, Cmp(Col(t, 0), c.oper, Int(c.value)));
            const bool optimize = path != 0;
            EXPECT_EQ(Rows(tree, optimize), c.rows);
            // Again after Break: the row of NULLs comes once per Exec.
            EXPECT_EQ(Rows(tree, false), c.rows);
            if (path == 1) {
                EXPECT_EQ(seen.conditionsTaken, 1);
            }
            if (optimize) {
                EXPECT_EQ(tree->ClassName(), std::string("SQLRSConstLeftOuterJoin"));
            }
            EXPECT_TRUE(tree->GetColumnDescriptor(1)->IsNullable());
            delete tree;
        }
    }
}

TEST_F(SqlRsConstJoin, TheRowOfNullsKeepsAnArraysDepth) {
    Seen arraySeen;
    auto *t = new Table({IntColumn("a"), SQLColumnDescriptor("m", ZSQL_ML_STRING, 4, 0, 1, 2, 2)},
                        {{1, Value::ML({"x", "y"})}}, Accepts(), &arraySeen);
    SQLRowSource *tree = new SQLRSConstLeftOuterJoin(t, Cmp(Col(t, 0), SQL_COMP_EQ, Int(5)));
    EXPECT_EQ(Rows(tree, false), (Strings{"NULL,[NULL,NULL]"}));
    delete tree;
}

}  // namespace
