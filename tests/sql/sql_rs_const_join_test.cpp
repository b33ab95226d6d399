// The constant left outer join row source: the input rows that satisfy its condition, or one row
// of NULLs (an array keeping its depth) when none does, the same after each Exec; optimised over
// an input that takes the condition, and over one that leaves it in a filter, with the same rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "dbclient/c_tabledef.h"
#include "platform/al_env.h"
#include "zdb_khu.h"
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

// A table that reports itself combined on a driver (tccom001's), as a network fetch does.
class CombinedTable : public Table {
  public:
    using Table::Table;
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount, pSQLRSSCSearchCondList *,
                              int *combined) override {
        *instance = new SQLDBInstance(1, "tccom001");
        *tableCount = 1;
        *combined = 1;
        return this;
    }
};

// A table that another table with other column names replaces when it is simplified.
class ReplacedOnSimplify : public Table {
  public:
    ReplacedOnSimplify(std::vector<Row> rows, Seen *seen)
        : Table({IntColumn("x"), IntColumn("y")}, rows, Accepts(), seen),
          rows_(std::move(rows)),
          seen_(seen) {}
    SQLRowSource *Simplify(SQLRSSimplifyInfo *) override {
        SQLRowSource *next = new Table({IntColumn("a"), IntColumn("b")}, rows_, Accepts(), seen_);
        delete this;
        return next;
    }

  private:
    std::vector<Row> rows_;
    Seen *seen_;
};

// The join's columns are its input's, nullable: when simplifying replaces the input, the
// columns (their names borrowed from the input) are the new input's.
TEST_F(SqlRsConstJoin, ColumnsFollowAnInputThatSimplifyingReplaces) {
    auto *t = new ReplacedOnSimplify({{1, 10}, {2, 20}}, &seen);
    SQLRowSource *tree = new SQLRSConstLeftOuterJoin(t, Cmp(Col(t, 0), SQL_COMP_EQ, Int(2)));
    EXPECT_STREQ(tree->GetColumnDescriptor(1)->GetName(), "y");
    EXPECT_EQ(tree->Simplify(nullptr), tree);
    EXPECT_STREQ(tree->GetColumnDescriptor(0)->GetName(), "a");
    EXPECT_STREQ(tree->GetColumnDescriptor(1)->GetName(), "b");
    EXPECT_TRUE(tree->GetColumnDescriptor(1)->IsNullable());
    EXPECT_EQ(Rows(tree, false), (Strings{"2,20"}));
    delete tree;
}

// On a driver without nested joins the join pulls its input's top filter before it asks the
// input for a constant outer join; when the input still refuses (a filter below keeps what its
// table will not take), the pulled filter goes back over the input and its rows stay filtered.
TEST_F(SqlRsConstJoin, ARefusedCombinationKeepsThePulledFilter) {
    khu.write(std::string("lib/tabledef") + release_string(), "tccom001::mysql1\n");
    const std::string savedRoot = get_khu();  // the root is read once and kept
    set_khu(khu.path().c_str());
    tabledef_forget();
    setenv("ZDB_SQL_TEST_NO_NESTED_JOINS", "1", 1);
    auto *t = new CombinedTable({IntColumn("a"), IntColumn("b")},
                                {{1, 10}, {2, 20}, {Value::Null(ZSQL_INTEGER), 30}}, Accepts(),
                                &seen);
    SQLRowSource *inner = new SQLRSFilter(t, Cmp(Col(t, 0), SQL_COMP_GT, Int(0)));
    SQLRowSource *outer = new SQLRSFilter(inner, Cmp(Col(inner, 1), SQL_COMP_LT, Int(15)));
    SQLRowSource *tree =
        new SQLRSConstLeftOuterJoin(outer, Cmp(Col(outer, 0), SQL_COMP_GT, Int(0)));
    EXPECT_EQ(Rows(tree), (Strings{"1,10"}));
    EXPECT_EQ(tree->ClassName(), std::string("SQLRSConstLeftOuterJoin"));
    delete tree;
    unsetenv("ZDB_SQL_TEST_NO_NESTED_JOINS");
    set_khu(savedRoot.c_str());
    tabledef_forget();
}

}  // namespace
